#pragma once

/// Every timing figure of the link and the dispatcher in one place, so tests
/// can shorten them together.
struct LinkTiming {
    /// Window for each wait of an exchange (echo, acknowledgement, answer).
    int waitWindowMs = 1000;
    /// Pause before the dispatcher's second attempt at a frame.
    int retryPauseMs = 200;
    /// Delay from a successful tuning start to the dispatcher's first pass.
    int dispatcherStartMs = 100;
    /// After an exchange was released while the radio was still answering
    /// it: how long the line must stay quiet, unless the rest of that answer
    /// is in sooner, before the next frame goes out. Its late bytes would
    /// otherwise be taken for the next frame's echo.
    int releaseSettleMs = 100;

    /// The figures every link starts with. The test hook ZOLTA2_WAIT_WINDOW_MS
    /// (a whole number of milliseconds above 0) replaces the wait window, in
    /// the windowed tool and in zolta2-cli alike, so that tests of the
    /// programs need not wait out real windows against a silent radio. It is
    /// not meant for use with a radio.
    static LinkTiming standard();
};
