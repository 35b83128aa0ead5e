#pragma once

#include "link/frames.h"
#include "support/sessionfixture.h"

#include <QApplication>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QtTest>
#include <memory>
#include <utility>

/// A frame waiting in the command queue with its key.
struct QueuedFrame {
    int key;
    QString frame;
    bool operator==(const QueuedFrame&) const = default;
};

inline char* toString(const QueuedFrame& q) {
    return QTest::toString(QStringLiteral("%1:%2").arg(q.key).arg(q.frame));
}

/// A session on the in-process radio with one alignment screen open. Helpers
/// that can fail return false; the test checks them with QVERIFY.
template <typename Screen> struct ScreenFixture {
    /// A key that no screen uses: a frame queued under it keeps the dispatcher
    /// busy, so everything the screen queues meanwhile stays visible until the
    /// test returns to the event loop.
    static constexpr int kPlugKey = 1;

    /// `plug` is the frame queued under the plug key; sent() leaves it out.
    explicit ScreenFixture(QString plug = frames::setting71(0x01, 0x05))
        : plugFrame(std::move(plug)) {}
    ~ScreenFixture() { screen.reset(); }

    const QString plugFrame;
    SessionFixture f;
    std::unique_ptr<Screen> screen;

    TuneData& data() { return f.session->data(); }
    /// Sets working and default bytes from `first` on.
    void setBytes(int first, const QList<int>& work, const QList<int>& def) {
        for (int k = 0; k < work.size(); ++k)
            data().bytTuneWork[first + k] = uint8_t(work[k]);
        for (int k = 0; k < def.size(); ++k)
            data().bytTuneDef[first + k] = uint8_t(def[k]);
    }
    /// The radio's tuning block made equal to the default image, as after a Program.
    void radioHoldsDefaults() {
        for (int index = TuneData::kBlockFirst; index <= TuneData::kBlockLast; ++index)
            f.radio->setEepromByte(index, data().bytTuneDef[index]);
    }
    [[nodiscard]] bool start() {
        if (!f.start() || !idle())
            return false;
        f.radio->clearLog();
        return true;
    }
    /// Opens the screen behind a busy dispatcher; queued() then shows what opening queued.
    [[nodiscard]] bool open() {
        if (!plug())
            return false;
        screen = std::make_unique<Screen>(*f.session);
        return true;
    }
    [[nodiscard]] bool plug() {
        if (!idle())
            return false;
        f.session->funcQueueCommand(kPlugKey, plugFrame);
        // The dispatcher takes it on the event loop's next turn.
        return QTest::qWaitFor([this] { return f.session->dispatcher().sending(); }) &&
               f.session->queue().isEmpty();
    }
    QList<QueuedFrame> queued() const {
        QList<QueuedFrame> out;
        const CommandQueue& q = f.session->queue();
        for (int s = 0; s < q.count(); ++s)
            out.append({q.intCmdKey()[s], q.strCmdQueue()[s]});
        return out;
    }
    /// Nothing queued, nothing on the wire and no Program running.
    [[nodiscard]] bool idle() {
        return QTest::qWaitFor([this] {
            if (!f.session->queue().isEmpty() || f.session->dispatcher().sending())
                return false;
            if constexpr (requires(const Screen& s) { s.programming(); })
                return !(screen && screen->programming());
            return true;
        });
    }
    /// Waits until everything queued so far has gone out, then forgets the radio's log.
    [[nodiscard]] bool settle() {
        if (!idle())
            return false;
        f.radio->clearLog();
        return true;
    }
    /// Frames the radio got, without the plug frames.
    QStringList sent() const {
        QStringList out = f.frames();
        out.removeAll(plugFrame);
        return out;
    }
    /// Program answered with OK; true once the dispatcher has reported "Done".
    /// The radio's log then holds the identity read and the two writes.
    [[nodiscard]] bool programConfirmed(const QString& button) {
        auto* prog = w<QPushButton>(button);
        if (!prog || !settle())
            return false;
        f.prompts.answers = {Prompts::Answer::Ok};
        prog->click();
        return QTest::qWaitFor([this] { return f.prompts.count(QStringLiteral("Done")) == 1; });
    }
    [[nodiscard]] bool show() {
        screen->show();
        QApplication::setActiveWindow(screen.get());
        return QTest::qWaitForWindowActive(screen.get());
    }
    /// The screen's child `name`; null, with a warning that names it, when it is missing.
    template <typename W> W* w(const QString& name) const {
        if (!screen)
            return nullptr;
        W* widget = screen->template findChild<W*>(name);
        if (!widget)
            qWarning("no widget %s", qPrintable(name));
        return widget;
    }
};
