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
};
