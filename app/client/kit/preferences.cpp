/*
 * Keeps typed preferences in a QSettings store as tagged text, such as i:42 or s:hello. A setter
 * encodes its value and hands it to `write`, which stores it and emits `changed`; a getter goes
 * through `raw` and `splitTag`, checks the tag and parses the rest, and gives nothing on a
 * mismatch. Keys pass through `storedKey` on the way in and `keyOf` on the way out, so callers
 * don't see the escaped form. Callers that need a change on disk at a known moment have to call
 * `sync` and check its result.
 */
#include "kit/preferences.h"
#include "kit/application_settings.h"

#include "kit/json.h"

#include <QSettings>

#include <boost/json/array.hpp>

#include <cmath>

// Stored form: a one-letter type tag, a colon, then the value as text.
namespace {

constexpr QChar kSep = u':';

std::optional<std::pair<QChar, QString>> splitTag(const QString &stored)
{
    // Only the colon at index 1 separates, so s:a:b splits into s and a:b. Two characters are
    // enough: s: alone is a stored empty string, not a missing one.
    if (stored.size() < 2 || stored.at(1) != kSep)
        return std::nullopt;
    return std::make_pair(stored.at(0), stored.mid(2));
}

QString encodeList(const QStringList &list)
{
    json::array arr;
    for (const auto &item : list)
        arr.emplace_back(item.toStdString());
    return QString::fromStdString(encodeJson(arr));
}

std::optional<QStringList> decodeList(const QString &text)
{
    auto parsed = parseJson(text.toStdString());
    if (!parsed || !parsed->is_array())
        return std::nullopt;
    QStringList out;
    for (const auto &item : parsed->get_array()) {
        // One element of another type voids the whole list, so a caller never gets a list with
        // entries left out.
        if (!item.is_string())
            return std::nullopt;
        out << toQString(item.get_string());
    }
    return out;
}

// QSettings reads "/" as a group separator: "a//b" and "/a/b" would land on "a/b", and removing "a"
// would remove "a/b" with it. Each key is kept as one flat entry, with "%" and "/" escaped.
QString storedKey(const QString &key)
{
    if (!key.contains(u'%') && !key.contains(u'/'))
        return key;
    QString out;
    out.reserve(key.size() + 8);
    // a/b%c becomes a%2Fb%25c. The percent sign has to be escaped too, else a key that itself
    // contains %2F would come back from `keyOf` with a slash.
    for (const QChar c : key) {
        if (c == u'%')
            out += QStringLiteral("%25");
        else if (c == u'/')
            out += QStringLiteral("%2F");
        else
            out += c;
    }
    return out;
}

QString keyOf(const QString &stored)
{
    if (!stored.contains(u'%'))
        return stored;
    QString out;
    out.reserve(stored.size());
    // One pass from left to right, so text produced by an escape is not decoded again: %252F gives
    // %2F, not a slash. Near the end `rest` is shorter than three characters, matches neither
    // escape and is copied as it stands.
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const QStringView rest = QStringView(stored).mid(i, 3);
        if (rest == u"%25" || rest == u"%2F") {
            out += rest == u"%25" ? u'%' : u'/';
            i += 2;
        } else {
            out += stored.at(i);
        }
    }
    return out;
}

} // namespace

std::unique_ptr<QSettings> applicationSettings()
{
    // These two names decide where the store lives, so changing either would make the client start
    // from an empty one.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tavolune"),
                                       QStringLiteral("com.tavolune.app"));
}

Preferences::Preferences(QObject *parent)
    : QObject(parent)
    , m_settings(applicationSettings())
{}

Preferences::Preferences(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{}

// Defined here because the header only forward-declares QSettings, and the unique_ptr needs the
// complete type to delete it.
Preferences::~Preferences() = default;

std::optional<QString> Preferences::raw(const QString &key) const
{
    const QVariant v = m_settings->value(storedKey(key));
    // `write` stores text only, so an entry of another type reads as absent, although
    // `containsKey` still reports it.
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<std::pair<QChar, QString>> Preferences::tagged(const QString &key) const
{
    const auto stored = raw(key);
    return stored ? splitTag(*stored) : std::nullopt;
}

std::optional<bool> Preferences::getBool(const QString &key) const
{
    auto value = tagged(key);
    if (!value || value->first != u'b')
        return std::nullopt;
    if (value->second == u"true")
        return true;
    if (value->second == u"false")
        return false;
    return std::nullopt;
}

std::optional<std::int64_t> Preferences::getInt(const QString &key) const
{
    auto value = tagged(key);
    if (!value || value->first != u'i')
        return std::nullopt;
    // `ok` turns false for text that is no whole number or does not fit 64 bits; the entry then
    // reads as absent instead of as 0.
    bool ok = false;
    const qlonglong v = value->second.toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(v) : std::nullopt;
}

std::optional<double> Preferences::getDouble(const QString &key) const
{
    auto value = tagged(key);
    if (!value || value->first != u'd')
        return std::nullopt;
    bool ok = false;
    const double v = value->second.toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

std::optional<QString> Preferences::getString(const QString &key) const
{
    auto value = tagged(key);
    if (!value || value->first != u's')
        return std::nullopt;
    return value->second;
}

std::optional<QStringList> Preferences::getStringList(const QString &key) const
{
    auto value = tagged(key);
    if (!value || value->first != u'l')
        return std::nullopt;
    return decodeList(value->second);
}

QVariant Preferences::get(const QString &key) const
{
    auto value = tagged(key);
    if (!value)
        return {};
    switch (value->first.unicode()) {
    case 'b':
        if (auto v = getBool(key))
            return *v;
        break;
    case 'i':
        // The explicit qint64 makes the variant a LongLong, the type `copyTyped` in the migration
        // switches on; std::int64_t can be a plain long on some platforms, which would be another
        // type id.
        if (auto v = getInt(key))
            return QVariant::fromValue<qint64>(*v);
        break;
    case 'd':
        if (auto v = getDouble(key))
            return *v;
        break;
    case 's':
        return value->second;
    case 'l':
        if (auto v = getStringList(key))
            return *v;
        break;
    default:
        break;
    }
    return {};
}

void Preferences::write(const QString &key, const QString &encoded)
{
    // Stored before the signal, so a slot that reads the key gets the new value. There is no
    // comparison with the old value: writing the same one again emits too.
    m_settings->setValue(storedKey(key), encoded);
    emit changed(key);
}

void Preferences::setBool(const QString &key, bool value)
{
    write(key, value ? QStringLiteral("b:true") : QStringLiteral("b:false"));
}

void Preferences::setInt(const QString &key, std::int64_t value)
{
    write(key, QStringLiteral("i:") + QString::number(value));
}

void Preferences::setDouble(const QString &key, double value)
{
    // Infinity and NaN have no JSON number form. Storing one drops the previous value, so
    // `getDouble` gives nothing afterwards.
    if (!std::isfinite(value)) {
        remove(key);
        return;
    }
    write(key, QStringLiteral("d:") + QString::fromStdString(formatJsonReal(value)));
}

void Preferences::setString(const QString &key, const QString &value)
{
    write(key, QStringLiteral("s:") + value);
}

void Preferences::setStringList(const QString &key, const QStringList &value)
{
    write(key, QStringLiteral("l:") + encodeList(value));
}

bool Preferences::containsKey(const QString &key) const
{
    return m_settings->contains(storedKey(key));
}

QStringList Preferences::keys() const
{
    QStringList out;
    for (const QString &stored : m_settings->allKeys())
        out << keyOf(stored);
    return out;
}

void Preferences::remove(const QString &key)
{
    // A key that holds nothing is left alone, so no listener hears of a removal that changed
    // nothing.
    if (!containsKey(key))
        return;
    m_settings->remove(storedKey(key));
    emit changed(key);
}

void Preferences::clear()
{
    // The names are collected before the wipe, which removes the entries they come from. The
    // signals follow after it, so a slot does not see a half-cleared store.
    const auto all = keys();
    m_settings->clear();
    for (const auto &key : all)
        emit changed(key);
}

bool Preferences::sync()
{
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

QString Preferences::fileName() const
{
    return m_settings->fileName();
}
