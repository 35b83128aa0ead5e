#pragma once

#include "core/prompts.h"

/// How an operation of the session core ended: the tuning start and the
/// EEPROM transfers return one. Callers act on the kind and the reason (the
/// command-line tool's exit status, what the window does next), never on the
/// text of a message; `message` is what the technician is told about it,
/// with an empty text when the operation ends without a word.
struct Outcome {
    enum class Kind {
        Done,
        Refused,     ///< refused before it changed anything; `reason` says why
        LinkFailure, ///< the port, the line or the radio failed
        Stopped,     ///< a quit, a cancelled dialog or the owner going away ended it
        FileProblem, ///< a file cannot be used: its name, reading it or writing it
    };
    enum class Reason {
        None,
        Busy,            ///< no session, or a start, an exit or a transfer runs
        SerialBlank,     ///< the radio has no serial number yet
        Password,        ///< the password was not given, or not the right one
        TuningProcedure, ///< the radio's tuning procedure version is not this tool's
        SizeMismatch,    ///< the file's size marker is not the one of this radio
        Incomplete,      ///< the file ends before the radio's EEPROM does
        SerialMismatch,  ///< the file is another radio's
        ModelMismatch,   ///< the file is another model's
        LocksOut,        ///< the image would make the radio refuse every tuning start
        FileName,        ///< the name lacks the extension of its kind
        NotRegularFile,  ///< a folder, a device or a pipe where a file belongs
        Unreadable,      ///< the file cannot be read
        Unwritable,      ///< the file cannot be written
        Backup,          ///< the backup before a write cannot be made
        Journal,         ///< the journal of a write cannot be kept
    };

    Kind kind = Kind::Done;
    Reason reason = Reason::None;
    Prompts::Message message;

    explicit operator bool() const { return kind == Kind::Done; }

    static Outcome done(Prompts::Message message = {}) {
        return {Kind::Done, Reason::None, std::move(message)};
    }
    static Outcome refused(Reason reason, Prompts::Message message = {}) {
        return {Kind::Refused, reason, std::move(message)};
    }
    static Outcome linkFailure(Prompts::Message message = {}) {
        return {Kind::LinkFailure, Reason::None, std::move(message)};
    }
    static Outcome stopped(Prompts::Message message = {}) {
        return {Kind::Stopped, Reason::None, std::move(message)};
    }
    static Outcome fileProblem(Reason reason, Prompts::Message message) {
        return {Kind::FileProblem, reason, std::move(message)};
    }
};
