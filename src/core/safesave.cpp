#include "core/safesave.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace safesave {

QString notRegularFile(const QString& path) {
    struct stat info {};
    // stat() follows a symbolic link: a link to a regular file is one.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return {};
    QString what = QStringLiteral("something else");
    if (S_ISDIR(info.st_mode))
        what = QStringLiteral("a folder");
    else if (S_ISFIFO(info.st_mode))
        what = QStringLiteral("a named pipe");
    else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        what = QStringLiteral("a device");
    else if (S_ISSOCK(info.st_mode))
        what = QStringLiteral("a socket");
    return QStringLiteral("it is %1, not a regular file").arg(what);
}

bool write(const QString& path, const QByteArray& bytes, QString* error, Access access) {
    if (const QString why = notRegularFile(path); !why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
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
