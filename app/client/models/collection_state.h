#pragma once

#include "kit/json.h"

#include <QString>
#include <QStringList>

#include <map>
#include <stdexcept>

/// A list of texts in a reply, as the song-request actions read it: absent is empty; a value that
/// is not a list, or an entry that is not text, fails the call (`std::runtime_error`).
[[nodiscard]] QStringList replyTextList(const json::object &reply, std::string_view key);

/// What the engine holds for one request collection ("main" or "vocals").
struct CollectionState
{
    /// Clip id to its directory entry; entries that are not maps are left out.
    std::map<QString, json::object> clipDirectory;
    QStringList clipIds;
    QStringList playedIds;
    /// Loaded unless the engine says exactly false.
    bool poolLoaded = true;

    bool operator==(const CollectionState &) const = default;
};

/// The reply's `status` is not read. Fails like replyTextList.
[[nodiscard]] CollectionState parseCollectionState(const json::object &reply);

/// The engine refused a song request; `what()` is the message.
class RequestRefusedException : public std::runtime_error
{
public:
    explicit RequestRefusedException(const QString &message);
    [[nodiscard]] QString message() const { return QString::fromStdString(what()); }
};

/// The refusal of `action` for `clipId`: the reply's own non-empty `message`, else
/// <action> refused for "<clip>" (status: <status or unknown>).
[[nodiscard]] RequestRefusedException songRequestRefusal(const json::object &reply, const QString &action,
                                                         const QString &clipId);
