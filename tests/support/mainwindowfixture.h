#pragma once

#include "session/mainwindow.h"
#include "simradio.h"
#include "support/scriptedprompts.h"

/// The main window, shown, with the alignment screens and its simulated port
/// on an in-process radio, scripted prompts and shortened timings. No session
/// runs until startTuning().
struct MainWindowFixture {
    MainWindowFixture();

    /// "Tuning &Start" from the menu; true once the session runs.
    [[nodiscard]] bool startTuning();

    ScriptedPrompts prompts;
    SimRadio radio;
    mfrmMain main;
};
