#pragma once

// Disk faults for tests: a folder this process cannot write in, and a disk
// that fills up partway through a write.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <csignal>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

/// Makes a folder one in which this process cannot create or replace a file,
/// while the object lives. chmod alone does not stop root: the effective
/// capabilities that override file permissions are dropped as well (they are
/// per thread, and the file code runs on this one).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path) : m_path(path) {
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        if (::geteuid() != 0)
            return;
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~ReadOnlyFolder() {
        if (m_lowered)
            ::syscall(SYS_capset, &m_header, m_saved);
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    /// True when a file really cannot be created in the folder now.
    [[nodiscard]] bool holds() const {
        QFile probe(QDir(m_path).filePath(QStringLiteral("probe")));
        if (!probe.open(QIODevice::WriteOnly))
            return true;
        probe.remove();
        return false;
    }

private:
    QString m_path;
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};

/// A full disk while the object lives: a file cannot grow beyond `room`
/// bytes, so writes fail partway as they do when the disk fills up. The simulated
/// radio is a separate process started before, and keeps its own limit.
class FullDisk {
public:
    explicit FullDisk(int room = 64) : m_room(room) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = rlim_t(m_room);
        m_active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    /// True when a write beyond the room left really fails in `folder`.
    [[nodiscard]] bool holds(const QString& folder) const {
        QFile probe(QDir(folder).filePath(QStringLiteral("probe")));
        const bool full =
            m_active && probe.open(QIODevice::WriteOnly) &&
            (probe.write(QByteArray(4 * m_room, 'x')) != 4 * m_room || !probe.flush());
        // QFile::remove() skips an open file whose close fails, as this one's does.
        probe.close();
        QFile::remove(probe.fileName());
        return full;
    }

private:
    int m_room;
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};
