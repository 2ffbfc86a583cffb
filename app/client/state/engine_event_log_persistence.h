#pragma once

#include "models/engine_event.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

/// The engine event log on disk: one JSON-lines file per dialled host address, rolled over to ".1"
/// at 2 MiB. Its own troubles go to the developer console, never to the user or the app log.
class EngineEventLogPersistence
{
public:
    static constexpr std::int64_t kMaxFileBytes = 2'097'152;
    static constexpr int kMaxTextLength = 4096;
    /// Keeps a file name (stem plus ".jsonl" and a roll-over suffix) within the 255-byte limit.
    static constexpr qsizetype kMaxFileStemLength = 200;
    static constexpr int kRecentCount = 10;

    /// `folder` is `defaultFolder()` in the product; tests give a temporary one.
    explicit EngineEventLogPersistence(QString folder = defaultFolder());
    /// `engine_event_log` under the application support directory.
    [[nodiscard]] static QString defaultFolder();
    virtual ~EngineEventLogPersistence() = default;

    /// Appends one line; appends complete in the order they were asked for. Never fails.
    virtual QCoro::Task<> appendEvent(EngineEvent event, QString sessionKey);
    /// The newest ten readable events of the key's current file, newest first. Never fails.
    virtual QCoro::Task<std::vector<EngineEvent>> loadRecent(QString sessionKey);

    /// Letters, digits, "_", "." and "-" stay; every other character becomes "_".
    [[nodiscard]] static QString sanitizeSessionKey(const QString &key);
    /// Texts longer than 4096 characters keep their first 4096 and "…[truncated]".
    [[nodiscard]] static QString clamp(const QString &text);
    /// The line's event, or absent (with a developer-console line) when it is not one.
    [[nodiscard]] static std::optional<EngineEvent> tryParseLine(const QString &line, int number);
    /// The key's file (the folder is created when missing).
    [[nodiscard]] QString fileFor(const QString &sessionKey) const;

private:
    void append(const EngineEvent &event, const QString &sessionKey);
    [[nodiscard]] std::vector<EngineEvent> load(const QString &sessionKey) const;

    QString m_folder;
};
