/*
 * Converts between WallTime and ISO-8601 text. Formatting splits a time into a calendar day and
 * the remainder within it, then pads each field. Parsing matches one pattern, checks the ranges
 * the pattern cannot express, and builds the time from its fields before settling the zone.
 */
#include "kit/log/iso_time.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>
#include <cstdlib>

namespace {

using namespace std::chrono;

void appendPadded(QString &out, long long value, int width)
{
    out += QString::number(value).rightJustified(width, u'0');
}

} // namespace

QString formatIsoUtc(WallTime time)
{
    // Flooring, unlike truncation, keeps the time within the day non-negative before 1970: one
    // second before the epoch gives 1969-12-31 and 86399 seconds.
    const auto days = floor<std::chrono::days>(time);
    const year_month_day ymd{days};
    const auto inDay = time - days;
    const auto secs = duration_cast<seconds>(inDay).count();
    const auto micros = (inDay - duration_cast<seconds>(inDay)).count();

    QString out;
    out.reserve(27);
    const int y = static_cast<int>(ymd.year());
    // Years outside 0..9999 carry a sign and six digits, as extended ISO-8601 writes them.
    if (y >= 0 && y <= 9999) {
        appendPadded(out, y, 4);
    } else {
        out += y < 0 ? u'-' : u'+';
        appendPadded(out, std::abs(y), 6);
    }
    out += u'-';
    appendPadded(out, static_cast<unsigned>(ymd.month()), 2);
    out += u'-';
    appendPadded(out, static_cast<unsigned>(ymd.day()), 2);
    out += u'T';
    appendPadded(out, secs / 3600, 2);
    out += u':';
    appendPadded(out, secs / 60 % 60, 2);
    out += u':';
    appendPadded(out, secs % 60, 2);
    out += u'.';
    // 123456 microseconds are written as "123" and then "456", while 5000 gives just "005".
    appendPadded(out, micros / 1000, 3);
    if (micros % 1000 != 0)
        appendPadded(out, micros % 1000, 3);
    out += u'Z';
    return out;
}

std::optional<WallTime> parseIsoTime(QStringView text, ZonelessTime zoneless)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-(\d\d)-(\d\d)[T ](\d\d):(\d\d)(?::(\d\d)(?:[.,](\d{1,6})\d*)?)?\s?(?:(Z|z)|([+-])(\d\d)(?::?(\d\d))?)?$)"));
    const auto m = pattern.match(text.trimmed().toString());
    if (!m.hasMatch())
        return std::nullopt;
    const int y = m.captured(1).toInt();
    const unsigned mo = m.captured(2).toUInt();
    const unsigned d = m.captured(3).toUInt();
    const int h = m.captured(4).toInt();
    const int mi = m.captured(5).toInt();
    const int s = m.capturedLength(6) ? m.captured(6).toInt() : 0;
    const QString fraction = m.captured(7);
    const year_month_day ymd{year{y}, month{mo}, day{d}};
    // The pattern only counts digits, so February 30 or hour 24 is turned away here; a leap second
    // written as 60 is too.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    // Padding on the right gives the digits their decimal weight: "5" becomes "500000", half a
    // second. Digits after the sixth are matched but not captured, so they are cut off, not
    // rounded.
    const int micros = fraction.isEmpty() ? 0 : fraction.leftJustified(6, u'0').toInt();
    WallTime local = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + microseconds{micros};

    if (m.capturedLength(8) || zoneless == ZonelessTime::Utc)
        return local;
    if (m.capturedLength(9)) {
        const int sign = m.captured(9) == u"-" ? -1 : 1;
        const auto offset = hours{m.captured(10).toInt()} + minutes{m.capturedLength(11) ? m.captured(11).toInt() : 0};
        // An offset says how far local time is ahead of UTC, so it is subtracted: 07:00+02:00
        // becomes 05:00, and 07:00-05:30 becomes 12:30.
        return local - sign * duration_cast<microseconds>(offset);
    }
    // No zone: the wall time of this computer.
    const QDateTime asLocal(QDate(y, static_cast<int>(mo), static_cast<int>(d)), QTime(h, mi, s), Qt::LocalTime);
    if (!asLocal.isValid())
        return std::nullopt;
    // QTime goes no finer than milliseconds, so the zone is resolved on whole seconds and the
    // microseconds are added afterwards.
    return WallTime(seconds{asLocal.toSecsSinceEpoch()}) + microseconds{micros};
}
