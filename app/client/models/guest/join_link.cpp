/*
 * Turns a text into a join secret and host install id, and builds the link that carries them.
 * parseJoinPayload lets QUrl supply the scheme, host and path, but cuts the query and fragment out
 * of the raw text and decodes them through splitParameters and decodeComponent. buildJoinPayload
 * writes the form that parser reads back, so key names, path and escaping must change in both
 * together. asJoinLink uses the same parser as a yes-or-no test, and the two error functions turn
 * its failure codes into a name and a sentence.
 */
#include "models/guest/join_link.h"

#include "kit/hex_digit.h"

#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

/// Percent-decoding that refuses a stray "%" and bytes that are not UTF-8 (QUrl would pass both).
std::optional<QString> decodeComponent(QStringView encoded, bool plusIsSpace)
{
    const QByteArray raw = encoded.toUtf8();
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '%') {
            // Both hex digits must exist: in "a%4" the "%" is at 1 and the size is 3, so 1 + 2 >=
            // 3 rejects the text before raw[i + 2] is read.
            if (i + 2 >= raw.size())
                return std::nullopt;
            const int high = hexDigitValue(raw[i + 1]);
            const int low = hexDigitValue(raw[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // "%2B" becomes 2 * 16 + 11 = 43, a literal "+". It goes straight to the output, so
            // the plus-to-space rule below never sees it.
            bytes.append(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            bytes.append(' ');
        } else {
            bytes.append(c);
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a proxy that converts only when it becomes a QString, so the explicit type
    // here makes the decoder run before hasError() is asked. Stateless makes a sequence cut off at
    // the end count as an error.
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

using Parameters = std::vector<std::pair<QString, QString>>;

// Splits on "&" first and decodes afterwards, so an escaped "&" or "=" stays inside its value.
// Only the first "=" separates: "s=a=b" gives key "s" and value "a=b". Items with no key, no "="
// or a bad escape are dropped without failing the rest, and the first decodable item for a key
// wins.
Parameters splitParameters(QStringView part, bool plusIsSpace)
{
    Parameters out;
    if (part.isEmpty())
        return out;
    for (QStringView item : part.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(u'=');
        if (eq <= 0)
            continue;
        const auto key = decodeComponent(item.left(eq), plusIsSpace);
        const auto value = decodeComponent(item.mid(eq + 1), plusIsSpace);
        if (!key || !value)
            continue;
        const bool seen = std::any_of(out.begin(), out.end(), [&](const auto &kv) { return kv.first == *key; });
        if (!seen)
            out.emplace_back(*key, *value);
    }
    return out;
}

std::optional<QString> valueOf(const Parameters &parameters, const QString &key)
{
    for (const auto &[k, v] : parameters)
        if (k == key)
            return v;
    return std::nullopt;
}

QString firstNonEmpty(const Parameters &fragment, const Parameters &query, const QString &key)
{
    // The fragment wins; the query only fills in what the fragment lacks.
    std::optional<QString> value = valueOf(fragment, key);
    // Presence decides, not content: with "?s=abc#s=" the fragment's empty value is kept and the
    // result is empty.
    if (!value)
        value = valueOf(query, key);
    return value ? value->trimmed() : QString();
}

// Escapes "&", "=", "#", "+" and "%", so a value cannot break up the link it is put in. The output
// is pure ASCII, which makes the Latin-1 conversion lossless.
QString encodeComponent(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()"));
}

} // namespace

QString joinLinkHost()
{
    return QUrl(QStringLiteral(TAVOLUNE_WEB_BASE)).host().toLower();
}

JoinPayloadResult parseJoinPayload(const QString &text, const QString &linkHost)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return JoinPayloadFailure{JoinPayloadError::NotAUri};
    const QUrl url(trimmed, QUrl::TolerantMode);
    // Plain words can parse as a valid relative URL, so the missing scheme is what rejects them.
    if (!url.isValid() || url.scheme().isEmpty())
        return JoinPayloadFailure{JoinPayloadError::NotAUri};
    if (url.scheme().toLower() != QStringLiteral("https"))
        return JoinPayloadFailure{JoinPayloadError::WrongScheme};
    const QString host = url.host().toLower();
    const QString bare = linkHost.toLower();
    if (host != bare && host != QStringLiteral("www.") + bare && host != QStringLiteral("open.") + bare)
        return JoinPayloadFailure{JoinPayloadError::WrongHost};
    QString path = url.path().toLower();
    // Drops every trailing slash, so "/Join//" also matches.
    while (path.endsWith(u'/'))
        path.chop(1);
    if (path != QStringLiteral("/join"))
        return JoinPayloadFailure{JoinPayloadError::WrongPath};

    // The raw texts, so that "+" and "%2B" keep their meanings in each part.
    const qsizetype hash = trimmed.indexOf(u'#');
    // The fragment is cut off before "?" is looked for, because a "?" after the "#" belongs to the
    // fragment and does not start a query.
    const QStringView beforeFragment = QStringView(trimmed).left(hash < 0 ? trimmed.size() : hash);
    const QStringView fragmentText = hash < 0 ? QStringView() : QStringView(trimmed).mid(hash + 1);
    const qsizetype question = beforeFragment.indexOf(u'?');
    const QStringView queryText = question < 0 ? QStringView() : beforeFragment.mid(question + 1);
    // "a+b" stays "a+b" in the fragment but reads as "a b" in the query, where form encoding
    // writes a space as "+".
    const Parameters fragment = splitParameters(fragmentText, false);
    const Parameters query = splitParameters(queryText, true);
    // Dropped items count as absent, so a link with nothing but undecodable items ends here, while
    // "#x=1" passes and fails as MissingSecret.
    if (fragment.empty() && query.empty())
        return JoinPayloadFailure{JoinPayloadError::NoParameters};

    const QString secret = firstNonEmpty(fragment, query, QStringLiteral("s"));
    if (secret.isEmpty())
        return JoinPayloadFailure{JoinPayloadError::MissingSecret};
    const QString installId = firstNonEmpty(fragment, query, QStringLiteral("h"));
    if (installId.isEmpty())
        return JoinPayloadFailure{JoinPayloadError::MissingHostInstallId};
    return JoinPayloadOk{JoinPayload{secret, installId}};
}

QString buildJoinPayload(const QString &hostInstallId, const QString &joinSecret, const QString &linkHost)
{
    const QString secret = joinSecret.trimmed();
    const QString installId = hostInstallId.trimmed();
    if (secret.isEmpty())
        throw std::invalid_argument("join secret is required to build a join payload");
    if (installId.isEmpty())
        throw std::invalid_argument("host install id is required to build a join payload");
    // Both values go after the "#", a part that browsers do not send to the server.
    return QStringLiteral("https://") + linkHost + QStringLiteral("/join#s=") + encodeComponent(secret)
           + QStringLiteral("&h=") + encodeComponent(installId);
}

QString joinPayloadErrorName(JoinPayloadError error)
{
    switch (error) {
    case JoinPayloadError::NotAUri:
        return QStringLiteral("notAUri");
    case JoinPayloadError::WrongScheme:
        return QStringLiteral("wrongScheme");
    case JoinPayloadError::WrongHost:
        return QStringLiteral("wrongHost");
    case JoinPayloadError::WrongPath:
        return QStringLiteral("wrongPath");
    case JoinPayloadError::NoParameters:
        return QStringLiteral("noParameters");
    case JoinPayloadError::MissingSecret:
        return QStringLiteral("missingSecret");
    case JoinPayloadError::MissingHostInstallId:
        return QStringLiteral("missingHostInstallId");
    }
    return {};
}

QString joinPayloadErrorDetail(JoinPayloadError error)
{
    switch (error) {
    case JoinPayloadError::NotAUri:
        return QStringLiteral("That isn't a link.");
    case JoinPayloadError::WrongScheme:
        return QStringLiteral("That link isn't a secure (https) join link.");
    case JoinPayloadError::WrongHost:
        return QStringLiteral("That link is for another app or site.");
    case JoinPayloadError::WrongPath:
        return QStringLiteral("That Tavolune link isn't a join link.");
    case JoinPayloadError::NoParameters:
    case JoinPayloadError::MissingSecret:
        return QStringLiteral("That join link is incomplete. Ask the host to send it again.");
    case JoinPayloadError::MissingHostInstallId:
        return QStringLiteral("That join link doesn't say which host it is for. Ask the host to send it again.");
    }
    return {};
}

std::optional<QString> asJoinLink(const std::optional<QString> &text, const QString &linkHost)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty() || !std::holds_alternative<JoinPayloadOk>(parseJoinPayload(trimmed, linkHost)))
        return std::nullopt;
    return trimmed;
}
