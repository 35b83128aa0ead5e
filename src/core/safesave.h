#pragma once

#include <QByteArray>
#include <QString>

namespace safesave {

/// Who may read the file written.
enum class Access {
    /// As the user's umask says (an existing file keeps its permissions):
    /// files the user saves where they chose.
    Shared,
    /// The user alone (0600), from the first byte on: the tool's own files
    /// of customer data (backups, journal, records).
    Private,
};

/// Why `path` is no file to read or to replace: something is there that is
/// not a regular file (nor a symbolic link to one), said as "it is a named
/// pipe, not a regular file". Empty when it is a regular file or nothing is
/// there. Checked before a file is opened: a named pipe blocks open() until
/// a writer comes, and a device never ends.
QString notRegularFile(const QString& path);

/// Writes `bytes` to `path` beside the target and puts it in place only when
/// every byte reached the disk: an existing file is never replaced by a
/// short or damaged one. On failure `error` says why, with the system's
/// reason where there is one, and nothing is left behind. Something there
/// that is not a regular file is never replaced (see notRegularFile).
bool write(const QString& path, const QByteArray& bytes, QString* error,
           Access access = Access::Shared);

} // namespace safesave
