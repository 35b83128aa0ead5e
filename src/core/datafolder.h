#pragma once

#include <QString>
#include <optional>

/// The application's data folder and the tool's own folders and files. What
/// they hold is customer data (EEPROM images, service records, the password
/// code), so they are the user's alone: folders 0700, files 0600.
namespace datafolder {

/// The data folder, by the XDG rules: $XDG_DATA_HOME/ZOLTA2 when
/// XDG_DATA_HOME is an absolute path, otherwise $HOME/.local/share/ZOLTA2
/// when HOME is one. nullopt, with the reason, when neither is usable:
/// nothing then goes to the root or the working folder.
std::optional<QString> path(QString* why = nullptr);
/// `name` in the data folder; empty when there is no data folder.
QString below(const QString& name);

/// Makes `folder` with the folders it lies in, each missing one 0700. The
/// folders from `ownFrom` down to `folder` are the tool's own: existing
/// ones are narrowed to 0700 too (earlier versions made them 0755). False,
/// with the reason, when a folder cannot be made.
bool makeFolder(const QString& folder, const QString& ownFrom, QString* error);
/// Makes a folder of the data folder (the data folder itself, "backups",
/// "journal"): the same with the data folder as the first one of the tool's own.
bool makeDataFolder(const QString& folder, QString* error);
/// `file` is the user's alone: made empty with 0600 when missing, narrowed
/// to 0600 when there. False, with the reason, when that fails.
bool makePrivateFile(const QString& file, QString* error);

} // namespace datafolder
