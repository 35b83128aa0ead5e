#pragma once

#include <QStringList>

/// `zolta2-cli align txpower`: the automatic TX power alignment without
/// windows. Starts a tuning session, aligns the rows of one or both battery
/// types against the power meter with a progress line per row, prints the
/// results, commits them with --program when every row is within
/// tolerance, and ends the session. Ctrl+C stops the run safely: the
/// transmitter is released first.
namespace aligncommand {

/// Exit status beyond the tool's common ones: the run ended, but not every
/// row is within tolerance (nothing was programmed).
constexpr int kNotWithinTolerance = 5;

/// Runs the command with `args` (the program name first, the command word
/// already taken out) to its end; the exit status: 0 every row within
/// tolerance (and, with --program, committed), 1 the radio, the link or the
/// meter failed or the run stopped, 2 usage, 3 refused (another radio on the
/// port), 4 not every row within tolerance, 128+N after signal N.
int run(const QStringList& args);

} // namespace aligncommand
