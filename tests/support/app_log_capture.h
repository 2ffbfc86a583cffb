#pragma once

#include "services/identity/host_identity.h"
#include "services/identity/log_identity_readers.h"
#include "kit/log/app_log.h"
#include "kit/log/app_log_sink.h"
#include "kit/preferences.h"
#include "support/virtual_clock.h"
#include "kit/json.h"

#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <vector>

/// Points the application log at a temporary folder for the lifetime of the object and reads back
/// the records it wrote.
class AppLogCapture
{
public:
    AppLogCapture()
    {
        AppLog::resetForTesting({&m_clock, [p = m_dir.path()] { return p; }, hostIdReaderOf(m_hosts), {}});
    }
    ~AppLogCapture() { AppLog::resetForTesting(); }
    AppLogCapture(const AppLogCapture &) = delete;
    AppLogCapture &operator=(const AppLogCapture &) = delete;

    /// Every record with the tag, oldest first (the session header has none).
    [[nodiscard]] std::vector<json::object> records(std::string_view tag) const
    {
        std::vector<json::object> out;
        for (json::object &line : sessionLines())
            if (jsonString(line, "tag") == tag)
                out.push_back(std::move(line));
        return out;
    }

    /// The lines of the log's live session file, header first, whoever opened the log.
    [[nodiscard]] static std::vector<json::object> sessionLines()
    {
        std::vector<json::object> out;
        const auto sink = AppLog::sink();
        QCoro::waitFor(sink->tail());
        const auto live = QCoro::waitFor(sink->liveSessionFile());
        if (!live)
            return out;
        QFile file(*live);
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : file.readAll().split('\n')) {
            auto parsed = parseJson(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
            if (parsed && parsed->is_object())
                out.push_back(parsed->as_object());
        }
        return out;
    }

private:
    QTemporaryDir m_dir;
    VirtualClock m_clock;
    Preferences m_preferences{m_dir.filePath(QStringLiteral("prefs.ini"))};
    HostIdentity m_hosts{m_preferences, m_clock};
};
