#include "core/instruments/usbtmctransport.h"

#include <QFile>
#include <QMetaObject>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kChunk = 4096;
/// Longest answer taken; a meter's answers are a few dozen bytes.
constexpr int kMaxAnswer = 64 * 1024;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

/// What the transport and its worker share. The worker owns the descriptors
/// and closes them when it ends; `owner` is cleared by the transport before
/// it goes away, under the lock, so a result is never posted to a dead object.
struct UsbtmcMeterTransport::Shared {
    struct Job {
        bool read = false;
        QByteArray bytes;
        int timeoutMs = 0;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stop = false;
    UsbtmcMeterTransport* owner = nullptr;
    quint64 generation = 0;
    int fd = -1;
    int cancelFd = -1; // an eventfd: wakes a worker waiting in poll()
    bool stream = false;

    ~Shared() {
        if (fd >= 0)
            ::close(fd);
        if (cancelFd >= 0)
            ::close(cancelFd);
    }

    /// Runs `deliver(owner)` on the owner's thread, if the owner is still
    /// there and still on this worker's descriptor by then.
    template <typename F> void post(F deliver) {
        std::lock_guard lock(mutex);
        if (!owner || stop)
            return;
        UsbtmcMeterTransport* target = owner;
        const quint64 gen = generation;
        QMetaObject::invokeMethod(
            target,
            [target, gen, deliver = std::move(deliver)] {
                if (target->m_shared && target->m_generation == gen)
                    deliver(target);
            },
            Qt::QueuedConnection);
    }
    void postFailure(const QString& reason) {
        post([reason](UsbtmcMeterTransport* t) {
            t->close();
            emit t->failed(reason);
        });
    }
    void postData(const QByteArray& data) {
        post([data](UsbtmcMeterTransport* t) {
            t->m_in += data;
            emit t->readyRead();
        });
    }
    /// Waits until `fd` is ready for `events`, the deadline passes or the
    /// transport is closed. 1 ready, 0 time-out, -1 closed or failed.
    int waitFor(short events, const std::chrono::steady_clock::time_point& deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return 0;
            pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
            const int n = ::poll(fds, 2, int(left.count()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || fds[1].revents)
                return -1;
            if (n == 0)
                return 0;
            return 1; // ready, or hung up: the read or write says which
        }
    }

    void write(const Job& job) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(job.timeoutMs);
        qsizetype done = 0;
        while (done < job.bytes.size()) {
            const ssize_t n =
                ::write(fd, job.bytes.constData() + done, size_t(job.bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                const int ready = waitFor(POLLOUT, deadline);
                if (ready > 0)
                    continue;
                if (ready == 0)
                    postFailure(QStringLiteral("the device takes no more data"));
                return;
            }
            postFailure(systemError(n < 0 ? errno : EIO));
            return;
        }
    }

    void read(const Job& job) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(job.timeoutMs);
        if (!stream) {
            // The driver waits for the instrument itself, up to this.
            unsigned int timeout = unsigned(job.timeoutMs);
            ::ioctl(fd, USBTMC_IOCTL_SET_TIMEOUT, &timeout);
        }
        QByteArray answer;
        char chunk[kChunk];
        while (answer.size() < kMaxAnswer) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                answer.append(chunk, n);
                if (stream) {
                    // A stand-in delivers bytes as they come, partial lines too.
                    postData(QByteArray(chunk, n));
                    if (answer.contains('\n'))
                        return;
                    continue;
                }
                // The device's read ends at the end of the instrument's message.
                if (n < qsizetype(sizeof chunk) || answer.endsWith('\n')) {
                    if (!answer.endsWith('\n'))
                        answer.append('\n');
                    postData(answer);
                    return;
                }
                continue;
            }
            if (n == 0) {
                if (!stream) {
                    postData(answer + '\n'); // an empty message
                    return;
                }
                postFailure(QStringLiteral("the device went away"));
                return;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                const int ready = waitFor(POLLIN, deadline);
                if (ready > 0)
                    continue;
                return; // time-out or closed: the session's own window decides
            }
            if (errno == ETIMEDOUT)
                return; // the driver gave up waiting: the session's window says so
            postFailure(systemError(errno));
            return;
        }
        postData(answer);
    }

    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stop || !jobs.empty(); });
                if (stop)
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            if (job.read)
                read(job);
            else
                write(job);
        }
    }
};

UsbtmcMeterTransport::UsbtmcMeterTransport(const QString& path, QObject* parent)
    : MeterTransport(parent), m_path(path) {}

UsbtmcMeterTransport::~UsbtmcMeterTransport() {
    close();
}

QString UsbtmcMeterTransport::openFailure(const QString& path, int error) {
    if (error == ENOENT)
        return QStringLiteral("%1 does not exist. Check that the meter is plugged in and "
                              "switched on, and which usbtmc device it got (ls /dev/usbtmc*).")
            .arg(path);
    if (error == EACCES || error == EPERM)
        return QStringLiteral("this user may not open %1. A udev rule gives access to USB "
                              "instruments; see Help, \"Connecting a power meter\".")
            .arg(path);
    return QStringLiteral("%1: %2").arg(path, systemError(error));
}

void UsbtmcMeterTransport::open() {
    close();
    const QByteArray file = QFile::encodeName(m_path);
    const int fd = ::open(file.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const QString reason = openFailure(m_path, errno);
        QMetaObject::invokeMethod(
            this, [this, reason] { emit failed(reason); }, Qt::QueuedConnection);
        return;
    }
    auto shared = std::make_shared<Shared>();
    shared->fd = fd;
    shared->cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    struct stat info {};
    shared->stream = ::isatty(fd) || (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode));
    shared->owner = this;
    shared->generation = ++m_generation;
    m_shared = shared;
    m_in.clear();
    // The worker keeps the shared part alive; it ends when the transport closes.
    std::thread([shared] { shared->run(); }).detach();
    QMetaObject::invokeMethod(
        this,
        [this, gen = m_generation] {
            if (m_shared && m_generation == gen)
                emit opened();
        },
        Qt::QueuedConnection);
}

void UsbtmcMeterTransport::close() {
    if (!m_shared)
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
        m_shared->owner = nullptr;
        m_shared->jobs.clear();
    }
    m_shared->wake.notify_all();
    // A worker inside poll() wakes at once; one inside the driver's read
    // returns by the driver's time-out and then ends.
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_shared->cancelFd, &one, sizeof one);
    m_shared.reset();
}

bool UsbtmcMeterTransport::isOpen() const {
    return bool(m_shared);
}

bool UsbtmcMeterTransport::send(const QByteArray& message) {
    if (!m_shared)
        return false;
    {
        std::lock_guard lock(m_shared->mutex);
        // A write gets as long as the longest answer would.
        m_shared->jobs.push_back({false, message, 5000});
    }
    m_shared->wake.notify_one();
    return true;
}

void UsbtmcMeterTransport::expectAnswer(int timeoutMs) {
    if (!m_shared)
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->jobs.push_back({true, {}, timeoutMs});
    }
    m_shared->wake.notify_one();
}

QByteArray UsbtmcMeterTransport::readAll() {
    QByteArray data;
    data.swap(m_in);
    return data;
}
