#pragma once

#include <QByteArray>
#include <QString>

namespace safesave {

/// Writes `bytes` to `path` beside the target and puts it in place only when
/// every byte reached the disk: an existing file is never replaced by a
/// short or damaged one. On failure `error` says why, with the system's
/// reason where there is one, and nothing is left behind.
bool write(const QString& path, const QByteArray& bytes, QString* error);

} // namespace safesave
