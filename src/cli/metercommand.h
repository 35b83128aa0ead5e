#pragma once

#include <QStringList>

/// `zolta2-cli meter`: connects to the power meter, prints its identity
/// (*IDN?) and one reading. Needs no radio.
namespace metercommand {

/// Runs the command with `args` (the program name first, the command word
/// already taken out) to its end; the exit status: 0 done, 1 the meter
/// failed (not there, not answering, an error), 2 usage.
int run(const QStringList& args);

} // namespace metercommand
