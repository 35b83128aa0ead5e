#pragma once

#include "core/tuningsession.h"
#include "simprocess.h"
#include "support/scriptedprompts.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

class QPushButton;

/// The simulated radio program on a pseudo-terminal, with a session on it
/// through the real serial port code. Waits are long: the program is a
/// separate process on a machine that may be busy.
struct PtyRadio {
    ~PtyRadio();

    /// Starts the program with `args` and points the session at its terminal.
    [[nodiscard]] bool launch(const QStringList& args);
    /// Starts tuning; true once the dispatcher takes frames.
    [[nodiscard]] bool startSession();
    /// launch() with the state file, then startSession().
    [[nodiscard]] bool start();
    /// Nothing queued and nothing on the wire.
    [[nodiscard]] bool idle();
    /// Program confirmed; true once the radio holds the new checksum word.
    [[nodiscard]] bool program(QPushButton* prog);

    /// What the program last wrote to its state file.
    QJsonObject state() const { return SimProcess::readState(statePath); }
    /// The live softpot values the radio holds for `opcode`, numbers from `first` on; -1 for none.
    QList<int> live(int opcode, int first, int count) const;
    QByteArray tuningArea() const;

    QTemporaryDir dir;
    QString statePath = dir.filePath(QStringLiteral("state.json"));
    SimProcess sim{QStringLiteral(ZOLTA_SIM_EXE)};
    ScriptedPrompts prompts;
    TuningSession session{&prompts};
};
