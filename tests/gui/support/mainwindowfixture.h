#pragma once

#include "gui/mainwindow.h"
#include "simradio.h"
#include "support/scriptedprompts.h"

/// The main window, shown, with the alignment screens and its simulated port
/// on an in-process radio, scripted prompts and shortened timings. No session
/// runs until startTuning().
struct MainWindowFixture {
    MainWindowFixture();

    /// Points the settings at a file of their own for the rest of the run,
    /// so that main window tests never read or change the user's.
    static void useTemporarySettings();

    /// "Tuning &Start" from the menu; true once the session runs.
    [[nodiscard]] bool startTuning();

    ScriptedPrompts prompts;
    SimRadio radio;
    mfrmMain main;
};
