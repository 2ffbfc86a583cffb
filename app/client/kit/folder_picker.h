#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

/// What the system folder picker answered.
struct FolderPickOutcome
{
    enum class Kind {
        Folder,      ///< `folder` was chosen
        Nothing,     ///< cancelled, or the picker never appeared
        Unavailable, ///< this platform has no picker
        Failed,      ///< the platform failed; `message` or `code` says how
    };
    Kind kind = Kind::Nothing;
    QString folder;
    std::optional<QString> message;
    std::optional<QString> code;
};

/// The platform's folder picker. The picked folder is data: the client hands it on as text and never
/// lists, opens or deletes it.
class FolderPicker
{
public:
    virtual ~FolderPicker() = default;
    /// Opens the picker in `startFolder` (when not empty) and waits for its answer while the event
    /// loop keeps running.
    virtual QCoro::Task<FolderPickOutcome> pickFolder(QString startFolder) = 0;
};

/// Whether `path` names an existing folder on this computer.
[[nodiscard]] bool folderExists(const QString &path);
