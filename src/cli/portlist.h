#pragma once

#include "core/ports.h"

#include <QList>
#include <QString>

/// The `ports` listing: each serial port with whether this user may open it,
/// and when not, the same diagnosis the windowed tool gives.
namespace portlist {

/// Text (one block per port) or a JSON array.
QString describe(const QList<SerialPortEntry>& entries, bool json);

} // namespace portlist
