/*
 * Hands each line to the installed sink or, while none is set, writes it to standard error as
 * UTF-8, with one process-wide mutex guarding both printing and sink changes.
 */
#include "kit/log/dev_console.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex &consoleMutex()
{
    // Never destroyed: log writers may still print while the process exits.
    static auto *m = new std::mutex;
    return *m;
}

DevConsole::Sink &consoleSink()
{
    static auto *sink = new DevConsole::Sink;
    return *sink;
}

} // namespace

void DevConsole::print(const QString &line) noexcept
{
    try {
        // Held while the sink runs, so a sink must not call print or setSink itself: the mutex is
        // not recursive.
        std::lock_guard lock(consoleMutex());
        if (auto &sink = consoleSink()) {
            sink(line);
            return;
        }
        const QByteArray utf8 = line.toUtf8();
        std::fprintf(stderr, "%s\n", utf8.constData());
    } catch (...) {
        std::fputs("console: a line could not be printed\n", stderr);
    }
}

DevConsole::Sink DevConsole::setSink(Sink sink)
{
    std::lock_guard lock(consoleMutex());
    return std::exchange(consoleSink(), std::move(sink));
}
