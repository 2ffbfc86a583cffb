/*
 * Stores engine events as one JSON object per line in a file per session key, and reads the latest
 * ones back. Writing goes from appendEvent through append, which rolls a full file over before
 * adding the line; reading goes from loadRecent through load, which passes each line to
 * tryParseLine. Failures in either direction end in a console message: a failed write loses that
 * event, a failed read gives an empty list, and an unreadable line costs only itself.
 */
#include "state/engine_event_log_persistence.h"

#include "kit/file_names.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log_sink.h"
#include "kit/log/dev_console.h"
#include "kit/log/iso_time.h"
#include "kit/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Clamps both free texts before encoding, which bounds how much one event adds to the file. The
// closing newline is what load splits on.
std::string lineFor(const EngineEvent &event)
{
    json::object obj;
    obj["kind"] = utf8(toWire(event.kind));
    obj["timestamp"] = utf8(formatIsoUtc(event.timestamp));
    obj["summary"] = utf8(EngineEventLogPersistence::clamp(event.summary));
    if (event.detail)
        obj["detail"] = utf8(EngineEventLogPersistence::clamp(*event.detail));
    return encodeJson(obj) + "\n";
}

// Serves the console messages only: text is shown bare, other values as JSON, and a missing member
// as "null".
QString textOrNull(const json::object &obj, std::string_view key)
{
    const json::value *value = jsonMember(obj, key);
    return value ? QString::fromStdString(value->is_string() ? std::string(value->get_string()) : encodeJson(*value))
                 : QStringLiteral("null");
}

} // namespace

EngineEventLogPersistence::EngineEventLogPersistence(QString folder)
    : m_folder(std::move(folder))
{}

QString EngineEventLogPersistence::defaultFolder()
{
    return defaultAppSupportDirectory() + QStringLiteral("/engine_event_log");
}

// A key such as "studio:9000" becomes "studio_9000". The longest name is 200 characters of stem
// plus 6 for ".jsonl" and 2 for ".1", 208 in all.
QString EngineEventLogPersistence::sanitizeSessionKey(const QString &key)
{
    return safeFileNamePart(key, kMaxFileStemLength);
}

// Lengths are UTF-16 units, and the marker comes on top of the limit, so a clamped text is longer
// than kMaxTextLength.
QString EngineEventLogPersistence::clamp(const QString &text)
{
    if (text.size() <= kMaxTextLength)
        return text;
    qsizetype cut = kMaxTextLength;
    // If unit 4095 is the first half of a surrogate pair, the cut moves from 4096 to 4095 and the
    // whole character goes.
    if (text.at(cut - 1).isHighSurrogate())
        --cut; // never split a character: half of one is not valid UTF-8
    return text.left(cut) + QStringLiteral("…[truncated]");
}

// Creates the folder for reads as well as writes, and throws when it cannot; append and load both
// call it inside their try blocks.
QString EngineEventLogPersistence::fileFor(const QString &sessionKey) const
{
    if (!QDir().mkpath(m_folder))
        throw std::runtime_error("cannot create the folder " + m_folder.toStdString());
    return m_folder + QLatin1Char('/') + sanitizeSessionKey(sessionKey) + QStringLiteral(".jsonl");
}

QCoro::Task<> EngineEventLogPersistence::appendEvent(EngineEvent event, QString sessionKey)
{
    // Writes are synchronous on the UI thread, so appends keep the order of the calls.
    append(event, sessionKey);
    co_return;
}

void EngineEventLogPersistence::append(const EngineEvent &event, const QString &sessionKey)
{
    try {
        const QString path = fileFor(sessionKey);
        const std::string line = lineFor(event);
        QFileInfo info(path);
        // Bytes on both sides, so a file never passes the limit whatever the line's characters.
        if (info.exists() && info.size() + static_cast<std::int64_t>(line.size()) > kMaxFileBytes) {
            const QString rolled = path + QStringLiteral(".1");
            // QFile::rename does not overwrite an existing file, so the previous roll-over has to
            // go first. Only one older generation is therefore kept.
            if (QFile::exists(rolled) && !QFile::remove(rolled))
                throw std::runtime_error("cannot remove " + rolled.toStdString());
            if (!QFile::rename(path, rolled))
                throw std::runtime_error("cannot rename " + path.toStdString());
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            throw std::runtime_error(file.errorString().toStdString());
        // Writes can sit in Qt's buffer, so the flush is needed for a failure to show up here
        // rather than pass unnoticed when the file closes.
        if (file.write(line.data(), static_cast<qint64>(line.size())) != static_cast<qint64>(line.size())
            || !file.flush())
            throw std::runtime_error(file.errorString().toStdString());
    } catch (...) {
        DevConsole::print(QStringLiteral("EngineEventLogPersistence.appendEvent failed for sessionKey=") + sessionKey
                          + QStringLiteral(": ") + FatalHandler::describe(std::current_exception()));
    }
}

QCoro::Task<std::vector<EngineEvent>> EngineEventLogPersistence::loadRecent(QString sessionKey)
{
    co_return load(sessionKey);
}

// Reads the current file only, so shortly after a roll-over fewer events come back even though the
// ".1" file holds more.
std::vector<EngineEvent> EngineEventLogPersistence::load(const QString &sessionKey) const
{
    try {
        QFile file(fileFor(sessionKey));
        if (!file.exists())
            return {};
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QList<QByteArray> lines = file.readAll().split('\n');
        std::vector<EngineEvent> events;
        int number = 0;
        for (const QByteArray &raw : lines) {
            const QString line = QString::fromUtf8(raw).trimmed();
            // Counted before the blank check and from 0, so the number in a console message is the
            // line's zero-based position in the file.
            const int lineNumber = number++;
            if (line.isEmpty())
                continue;
            if (auto event = tryParseLine(line, lineNumber))
                events.push_back(std::move(*event));
        }
        // Events lie oldest first on disk, so walking backwards gives the newest first: of 12
        // readable events, numbers 12 down to 3 are returned. Unreadable lines were dropped
        // earlier and do not use up places.
        std::vector<EngineEvent> recent;
        for (auto it = events.rbegin(); it != events.rend() && recent.size() < kRecentCount; ++it)
            recent.push_back(std::move(*it));
        return recent;
    } catch (...) {
        DevConsole::print(QStringLiteral("EngineEventLogPersistence.loadRecent failed for sessionKey=") + sessionKey
                          + QStringLiteral(": ") + FatalHandler::describe(std::current_exception()));
        return {};
    }
}

// Checks run from the outside in: valid JSON, an object, the three required texts, a known kind,
// then a readable time. The first one to fail logs its own reason and ends the parse.
std::optional<EngineEvent> EngineEventLogPersistence::tryParseLine(const QString &line, int number)
{
    const QString prefix = QStringLiteral("EngineEventLogPersistence: skipping ");
    const std::string text = line.toStdString();
    const auto parsed = parseJson(text);
    if (!parsed) {
        DevConsole::print(prefix + QStringLiteral("malformed JSONL line ") + QString::number(number)
                          + QStringLiteral(": ") + line);
        return std::nullopt;
    }
    const json::object *obj = parsed->if_object();
    if (!obj) {
        DevConsole::print(prefix + QStringLiteral("non-object JSONL line ") + QString::number(number)
                          + QStringLiteral(" (was ") + QLatin1String(jsonTypeName(*parsed)) + QLatin1Char(')'));
        return std::nullopt;
    }
    const auto kind = jsonQString(*obj, "kind");
    const auto timestamp = jsonQString(*obj, "timestamp");
    const auto summary = jsonQString(*obj, "summary");
    if (!kind || !timestamp || !summary) {
        // For the summary only the JSON type is reported, not its content.
        const json::value *summaryValue = jsonMember(*obj, "summary");
        DevConsole::print(prefix + QStringLiteral("JSONL line ") + QString::number(number)
                          + QStringLiteral(" missing required field(s): kind=") + textOrNull(*obj, "kind")
                          + QStringLiteral(", timestamp=") + textOrNull(*obj, "timestamp")
                          + QStringLiteral(", summary-type=")
                          + QLatin1String(summaryValue ? jsonTypeName(*summaryValue) : "null"));
        return std::nullopt;
    }
    const auto eventKind = engineEventKindFromWire(*kind);
    if (!eventKind) {
        DevConsole::print(prefix + QStringLiteral("JSONL line ") + QString::number(number)
                          + QStringLiteral(" with unknown kind wire-string: ") + *kind);
        return std::nullopt;
    }
    const auto time = parseIsoTime(*timestamp);
    if (!time) {
        DevConsole::print(prefix + QStringLiteral("JSONL line ") + QString::number(number)
                          + QStringLiteral(" with unparseable timestamp: ") + *timestamp);
        return std::nullopt;
    }
    // The detail is optional, so a line without one is still a full event.
    return EngineEvent{*eventKind, *time, *summary, jsonQString(*obj, "detail")};
}
