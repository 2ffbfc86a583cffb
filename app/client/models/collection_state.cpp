/*
 * Reads the engine's song-request replies into plain values and words its refusals as exceptions.
 * The id lists are strict, so a wrong type throws, while directory entries that are not maps are
 * just skipped.
 */
#include "models/collection_state.h"

QStringList replyTextList(const json::object &reply, std::string_view key)
{
    QStringList out;
    const json::value *value = jsonMember(reply, key);
    if (!value || value->is_null())
        return out;
    if (!value->is_array())
        throw std::runtime_error("`" + std::string(key) + "` is " + jsonTypeName(*value) + ", not a list");
    // The first entry that is not text ends the read, so a caller never gets a shortened list.
    for (const json::value &entry : value->get_array()) {
        if (!entry.is_string())
            throw std::runtime_error("an entry of `" + std::string(key) + "` is " + jsonTypeName(entry) + ", not text");
        out.push_back(toQString(entry.get_string()));
    }
    return out;
}

CollectionState parseCollectionState(const json::object &reply)
{
    CollectionState state;
    if (const json::object *directory = jsonObject(reply, "clip_directory")) {
        for (const auto &entry : *directory)
            if (entry.value().is_object())
                state.clipDirectory[toQString(entry.key())] = entry.value().get_object();
    }
    state.clipIds = replyTextList(reply, "clip_ids");
    state.playedIds = replyTextList(reply, "played_ids");
    // An empty optional also compares unequal to false, so a reply without the flag counts as
    // loaded.
    state.poolLoaded = jsonBool(reply, "pool_loaded") != false;
    return state;
}

RequestRefusedException::RequestRefusedException(const QString &message)
    : std::runtime_error(message.toStdString())
{}

RequestRefusedException songRequestRefusal(const json::object &reply, const QString &action, const QString &clipId)
{
    // An empty message falls through to the built text, which names the action and clip: action
    // "Play" and clip "a1" without a status give: Play refused for "a1" (status: unknown).
    if (const auto message = jsonQString(reply, "message"); message && !message->isEmpty())
        return RequestRefusedException(*message);
    const QString status = jsonQString(reply, "status").value_or(QStringLiteral("unknown"));
    return RequestRefusedException(action + QStringLiteral(" refused for \"") + clipId + QStringLiteral("\" (status: ")
                                   + status + QStringLiteral(")"));
}
