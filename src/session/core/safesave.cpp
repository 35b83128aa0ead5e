#include "session/core/safesave.h"

#include <QSaveFile>
#include <cerrno>
#include <cstring>

namespace safesave {

bool write(const QString& path, const QByteArray& bytes, QString* error, Access access) {
    QSaveFile file(path);
    // The mode is set on the new file before anything is in it.
    if (!file.open(QIODevice::WriteOnly) ||
        (access == Access::Private &&
         !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) ||
        file.write(bytes) != bytes.size()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // commit() alone lets a write that stopped partway (a full disk) pass
    // and puts the short file in place of the good one: flush first.
    errno = 0;
    if (!file.flush()) {
        // Qt says only "Unknown error" here; the system's reason is more use.
        const int code = errno;
        if (error)
            *error =
                QStringLiteral("only part of it could be written (%1); the disk may be full")
                    .arg(code ? QString::fromLocal8Bit(std::strerror(code)) : file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace safesave
