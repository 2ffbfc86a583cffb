/*
 * Collects developer console lines and reads log files back for tests. ConsoleCapture installs its
 * own sink, gathers lines in a list shared under a mutex, and puts the earlier sink back when it
 * is destroyed, so captures have to end in reverse order of their creation. The drain helper
 * blocks on the sink's tail task, and the file helpers turn a file into bytes or lines.
 */
#pragma once

#include "kit/log/app_log_sink.h"
#include "kit/log/dev_console.h"

#include <QFile>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <mutex>

/// Captures the developer console for the lifetime of the object.
class ConsoleCapture
{
public:
    ConsoleCapture()
        : m_lines(std::make_shared<Lines>())
    {
        // The lambda holds its own reference to the shared Lines instead of capturing this, so a
        // copy of the sink that outlives the capture still writes to live memory.
        m_previous = DevConsole::setSink([lines = m_lines](const QString &line) {
            std::lock_guard lock(lines->mutex);
            lines->list << line;
        });
    }
    ~ConsoleCapture() { DevConsole::setSink(std::move(m_previous)); }
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    [[nodiscard]] QStringList lines() const
    {
        std::lock_guard lock(m_lines->mutex);
        return m_lines->list;
    }
    [[nodiscard]] QStringList linesStartingWith(const QString &prefix) const
    {
        QStringList out;
        for (const QString &line : lines()) {
            if (line.startsWith(prefix))
                out << line;
        }
        return out;
    }

private:
    struct Lines
    {
        std::mutex mutex;
        QStringList list;
    };
    std::shared_ptr<Lines> m_lines;
    DevConsole::Sink m_previous;
};

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

/// The file's lines without their line feeds; a missing file has none.
inline QList<QByteArray> fileLines(const QString &path)
{
    QList<QByteArray> lines = readAll(path).split('\n');
    // Text ending in a line feed splits into a last empty piece: "a\nb\n" gives a, b and "", and
    // the "" goes. An empty file likewise ends with no lines.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

inline void drain(AppLogSink &sink)
{
    QCoro::waitFor(sink.tail());
}
