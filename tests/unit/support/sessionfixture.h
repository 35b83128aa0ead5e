#pragma once

#include "core/tuningsession.h"
#include "simdevice.h"
#include "simradio.h"
#include "support/scriptedprompts.h"

#include <memory>

/// A tuning session wired to the in-process simulated radio with scripted
/// prompts and shortened timings.
struct SessionFixture {
    SessionFixture();
    ~SessionFixture();

    static LinkTiming fastTiming();
    /// Starts a session and waits until the dispatcher takes frames.
    bool start();
    /// Frames the radio received since the last clearLog().
    QStringList frames() const { return radio->receivedFrames(); }

    std::unique_ptr<SimRadio> radio;
    ScriptedPrompts prompts;
    std::unique_ptr<TuningSession> session;
    SimDevice* device = nullptr; // the device of the last start, owned by the link
    QString failOpen;            // the next device refuses to open with this reason
};
