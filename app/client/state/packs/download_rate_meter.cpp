/*
 * Keeps a sliding window of readings for one download and derives speed from its oldest and newest
 * entries. Each accepted reading also replaces a one-shot stall timer, so the stall action runs
 * only after a quiet spell. The stalled flag is worked out from the clock and the newest reading,
 * not from the timer having fired.
 */
#include "state/packs/download_rate_meter.h"

#include "generated/product_copy.h"

#include <QObject>

#include <algorithm>
#include <cmath>

DownloadRateMeter::DownloadRateMeter(Clock &clock, std::function<void()> onStall)
    : m_clock(clock)
    , m_onStall(std::move(onStall))
{}

DownloadRateMeter::~DownloadRateMeter() = default;

void DownloadRateMeter::sample(const QString &key, std::int64_t bytes)
{
    if (m_key != key) {
        m_key = key;
        m_samples.clear();
    }
    if (!m_samples.empty()) {
        if (m_samples.back().bytes == bytes)
            return;
        if (m_samples.back().bytes > bytes)
            m_samples.clear();
    }
    const WallTime now = m_clock.now();
    m_samples.push_back({now, bytes});
    // Runs after the push, so the new reading itself stays. After a gap of more than 10 s it is
    // the only one left, and there is no estimate until the window spans 3 s again.
    std::erase_if(m_samples, [now](const Sample &s) { return now - s.at > kWindow; });

    dropStallTimer();
    m_stallTimer = m_clock.singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(kStallAfter));
    QObject::connect(m_stallTimer.get(), &Timer::timeout, [this] {
        if (m_onStall)
            m_onStall();
    });
}

bool DownloadRateMeter::stalled() const
{
    return !m_samples.empty() && m_clock.now() - m_samples.back().at >= kStallAfter;
}

std::optional<std::chrono::milliseconds> DownloadRateMeter::timeLeft(std::int64_t total) const
{
    if (m_samples.size() < 2)
        return std::nullopt;
    const Sample &first = m_samples.front();
    const Sample &last = m_samples.back();
    const auto elapsed = last.at - first.at;
    if (elapsed < kMinimumSpan || last.bytes <= first.bytes)
        return std::nullopt;
    // The division by 1000 turns microseconds into milliseconds. With 3,000,000 bytes gained in
    // 3,000 ms the rate is 1,000 bytes per ms, so 5,000,000 missing bytes give 5,000 ms.
    const auto elapsedMs = static_cast<double>(elapsed.count() / 1000);
    const double rate = static_cast<double>(last.bytes - first.bytes) / elapsedMs;
    const double leftMs = std::round(static_cast<double>(total - last.bytes) / rate);
    return std::chrono::milliseconds(static_cast<std::int64_t>(leftMs));
}

void DownloadRateMeter::reset()
{
    m_samples.clear();
    m_key.reset();
    dropStallTimer();
}

void DownloadRateMeter::dropStallTimer()
{
    // The owner may read the download again from inside the stall action, while the timer is
    // still delivering its timeout: the stopped timer goes once that is done.
    if (m_stallTimer) {
        m_stallTimer->stop();
        m_stallTimer.release()->deleteLater();
    }
}

QString downloadTimeLeftText(std::chrono::microseconds left)
{
    using namespace std::chrono;
    if (left < minutes(1))
        return QStringLiteral("Under a minute left");
    if (left <= hours(1)) {
        // Whole seconds are rounded up to minutes: 60 s gives 1, 61 s gives 2, and exactly one
        // hour gives 60.
        const auto wholeSeconds = duration_cast<seconds>(left).count();
        return ProductCopy::demoCollectionsHeroTimeLeft(static_cast<int>((wholeSeconds + 59) / 60));
    }
    return QStringLiteral("More than an hour left");
}
