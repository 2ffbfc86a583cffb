/*
 * Turns typed or pasted host text into a checked host and port, and answers where such an address
 * points. The strict path is parseHostAddress: it strips what a URL adds, splits off the port,
 * then has the host checked as an IPv6 literal or as a name or dotted IPv4. The dial rules are
 * lenient, since they must also judge text that the parser refuses. The functions share only
 * constants, so they need no order of calls.
 */
#include "services/host/host_address.h"

#include "generated/product_copy.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace {

const QString kDefaultPortText = QString::number(kDefaultEnginePort);

// The parser refuses through this alone, which keeps its result either an address or a sentence,
// not both.
HostAddressResult fail(QString sentence)
{
    return HostAddressResult{std::nullopt, std::move(sentence)};
}

// QChar::isDigit also accepts digits of other scripts, which the subtraction of '0' in octetValue
// could not convert.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isIpv6Literal(const QString &text)
{
    if (!text.contains(QLatin1Char(':')))
        return false;
    // The platform parser also takes signs, "0x" prefixes and any text after "%"; none of them is
    // IPv6. A zone is an interface name or number, and anything else there ("]", ":", quotes) would
    // make the normal form read back as another address.
    const qsizetype zone = text.indexOf(QLatin1Char('%'));
    static const QRegularExpression groups(QStringLiteral("^[0-9A-Fa-f:.]+$"));
    if (!groups.match(QStringView(text).left(zone < 0 ? text.size() : zone)).hasMatch())
        return false;
    // At least one character is required, so "fe80::1%" with an empty zone is refused.
    static const QRegularExpression zoneId(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (zone >= 0 && !zoneId.match(QStringView(text).mid(zone + 1)).hasMatch())
        return false;
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

/// The number an octet text holds (capped above 255), or none when it is empty or not all digits.
std::optional<int> octetValue(const QString &part)
{
    // Without this check an empty part, as in "1..2.3", would count as 0.
    if (part.isEmpty())
        return std::nullopt;
    int value = 0;
    for (const QChar c : part) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        // The cap stops a long run of digits from overflowing int, yet stays above 255 so callers
        // still refuse it: "99999" goes 9, 99, 999, 1000, 1000.
        value = std::min(value * 10 + (c.unicode() - '0'), 1000);
    }
    return value;
}

/// The error of a host name or IPv4 host, or empty when it is valid.
QString nameOrIpv4Error(const QString &host)
{
    static const QRegularExpression digitsAndDots(QStringLiteral("^[0-9.]+$"));
    // Text of digits and dots alone is judged as an attempted IPv4 address, not as a name, so
    // "192.168.1" gets the message about four numbers.
    if (digitsAndDots.match(host).hasMatch()) {
        if (isDottedIpv4(host))
            return {};
        const QStringList parts = host.split(QLatin1Char('.'));
        if (parts.size() != 4)
            return ProductCopy::hostAddressNotFourNumbers(host);
        for (const QString &part : parts) {
            const auto value = octetValue(part);
            // An empty part lands here too: "1..2.3" splits into four parts and gets the range
            // message.
            if (!value || *value > 255)
                return ProductCopy::hostAddressOctetRange(host);
        }
        // Reached with four parts in range of which one has more than three digits, such as
        // "0001.2.3.4".
        return ProductCopy::hostAddressNotFourNumbers(host);
    }
    for (qsizetype i = 0; i < host.size(); ++i) {
        const QChar c = host.at(i);
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                             || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || isAsciiDigit(c)
                             || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_');
        if (allowed)
            continue;
        // Quote the whole character: half of a surrogate pair shows as garbage.
        const bool pair = c.isHighSurrogate() && i + 1 < host.size() && host.at(i + 1).isLowSurrogate();
        return ProductCopy::hostAddressBadCharacter(host.mid(i, pair ? 2 : 1), host);
    }
    if (host.startsWith(QLatin1Char('.')) || host.endsWith(QLatin1Char('.')) || host.contains(QStringLiteral("..")))
        return ProductCopy::hostAddressMisplacedDot(host);
    return {};
}

/// The host part of an address as the dial rules see it: parsed when possible, else the text
/// before the first ":", without brackets, trimmed and lower case.
QString dialHost(const QString &address)
{
    // The fallback keeps the host when only the port is bad: "localhost:99999" fails to parse but
    // still gives "localhost". A bracketed address that fails, such as "[::1]:0", is cut at its
    // first ":" to "[" and ends up empty, which isDialableOnThisDevice refuses.
    const HostAddressResult parsed = parseHostAddress(address);
    QString host = parsed.address ? parsed.address->host : address.section(QLatin1Char(':'), 0, 0);
    host.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    return host.trimmed().toLower();
}

} // namespace

QString HostAddress::normalized() const
{
    // One substitution pass: a "%2" in a zone id must stay text, not take the port's place.
    const QString portText = QString::number(port);
    return isIpv6 ? QStringLiteral("[%1]:%2").arg(host, portText) : QStringLiteral("%1:%2").arg(host, portText);
}

HostAddressResult parseHostAddress(const QString &input)
{
    QString text = input.trimmed();
    if (text.isEmpty())
        return fail(QStringLiteral("Enter the host's address, like 192.168.1.5:6789."));

    // The "://" is required, so the host in "myhost:6789" is not mistaken for a scheme.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*://"));
    if (const auto match = scheme.match(text); match.hasMatch())
        text.remove(0, match.capturedLength());
    if (text.startsWith(QStringLiteral("//")))
        text.remove(0, 2);
    static const QRegularExpression tail(QStringLiteral("[/?#]"));
    if (const qsizetype cut = text.indexOf(tail); cut >= 0)
        text.truncate(cut);
    // The cut can expose a space at the end, as in "myhost /path"; trimming again keeps the space
    // check below from refusing it.
    text = text.trimmed();
    if (text.isEmpty())
        return fail(QStringLiteral("That has no address in it. Enter the host's address, like 192.168.1.5:6789."));

    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); }))
        return fail(ProductCopy::hostAddressSpace(text));

    QString host;
    std::optional<QString> portText;
    bool ipv6 = false;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(QStringLiteral("The address is missing a closing \"]\"."));
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (rest.startsWith(QLatin1Char(':')))
            portText = rest.mid(1);
        else if (!rest.isEmpty())
            return fail(ProductCopy::hostAddressAfterBracket(rest));
        // Brackets only claim IPv6. The content is checked further down, so "[example.com]" is
        // refused there.
        ipv6 = true;
    } else {
        // No IPv6 literal has just one colon, so one colon splits host from port. With more, the
        // whole text is the host: "fe80::1:6789" is an address ending in the group 6789, on the
        // default port. A port after IPv6 needs brackets.
        const qsizetype colons = text.count(QLatin1Char(':'));
        if (colons == 0) {
            host = text;
        } else if (colons == 1) {
            const qsizetype colon = text.indexOf(QLatin1Char(':'));
            host = text.left(colon);
            portText = text.mid(colon + 1);
        } else if (isIpv6Literal(text)) {
            host = text;
            ipv6 = true;
        } else {
            return fail(ProductCopy::hostAddressTooManyColons(text));
        }
    }

    if (host.isEmpty())
        return fail(QStringLiteral("The address needs something before the \":\". Use one like 192.168.1.5:6789."));

    int port = kDefaultEnginePort;
    // An unset port text means no colon was typed and the default applies; a set but empty one, as
    // in "myhost:", is an error.
    if (portText) {
        if (portText->isEmpty())
            return fail(ProductCopy::hostAddressPortMissing(host, kDefaultPortText));
        // Signs pass so that "-1" gets the range message rather than "not a number"; "+80" is
        // accepted as 80.
        static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
        if (!whole.match(*portText).hasMatch())
            return fail(ProductCopy::hostAddressPortNotNumber(kDefaultPortText, *portText));
        bool fits = false;
        const qlonglong value = portText->toLongLong(&fits);
        if (!fits || value < 1 || value > 65535) {
            // A number too long for 64 bits has no usable value, so the typed text is quoted
            // instead.
            const QString written = fits ? QString::number(value) : *portText;
            return fail(ProductCopy::hostAddressPortRange(written));
        }
        port = static_cast<int>(value);
    }

    if (ipv6) {
        if (!isIpv6Literal(host))
            return fail(ProductCopy::hostAddressInvalid(host));
        // Only the case is unified: "::1" and "0:0:0:0:0:0:0:1" name the same address but compare
        // as different hosts.
        return HostAddressResult{HostAddress{host.toLower(), port, true}, {}};
    }
    if (QString error = nameOrIpv4Error(host); !error.isEmpty())
        return fail(std::move(error));
    return HostAddressResult{HostAddress{host.toLower(), port, false}, {}};
}

bool isDottedIpv4(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        // Up to three digits may include leading zeros, which are read as decimal: "010" is 10.
        if (part.isEmpty() || part.size() > 3)
            return false;
        const auto value = octetValue(part);
        if (!value || *value > 255)
            return false;
    }
    return true;
}

bool isGuestReachableIpv4(const QString &text)
{
    if (!isDottedIpv4(text))
        return false;
    const QStringList parts = text.split(QLatin1Char('.'));
    // The dotted check above guarantees four numeric parts, so the indexing and toInt cannot fail.
    const int a = parts[0].toInt();
    const int b = parts[1].toInt();
    const bool unspecified = std::all_of(parts.begin(), parts.end(),
                                         [](const QString &part) { return part.toInt() == 0; });
    if (a == 127 || (a == 169 && b == 254) || unspecified || a >= 224)
        return false;
    return !(a == 100 && b >= 64 && b <= 127);
}

bool isObviouslyUnreachableHost(const QString &hostText)
{
    const QString host = hostText.trimmed().toLower();
    if (host.isEmpty() || host == QStringLiteral("localhost") || host.endsWith(QStringLiteral(".localhost")))
        return true;
    if (isDottedIpv4(host))
        return !isGuestReachableIpv4(host);
    return false;
}

bool isDialableOnThisDevice(const QString &address, bool meantForAnotherDevice)
{
    if (!meantForAnotherDevice)
        return true;
    const QString host = dialHost(address);
    if (host.isEmpty() || host == QStringLiteral("localhost") || host.endsWith(QStringLiteral(".localhost"))
        || host == QStringLiteral("::1"))
        return false;
    // Covers all of 127.x.x.x, whereas addressIsLoopbackHost accepts only 127.0.0.1.
    return !(isDottedIpv4(host) && host.section(QLatin1Char('.'), 0, 0).toInt() == 127);
}

bool addressIsLoopbackHost(const QString &address)
{
    const QString text = address.trimmed().toLower();
    // IPv6 first: cutting at the first ":" would read "::ffff:192.168.1.5" as a bare port.
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        const QString rest = text.mid(close + 1);
        // The port may be missing or empty, but other text after the bracket disqualifies the
        // address.
        static const QRegularExpression port(QStringLiteral("^(:[0-9]*)?$"));
        return text.mid(1, close - 1) == QStringLiteral("::1") && port.match(rest).hasMatch();
    }
    if (text.startsWith(QStringLiteral("::"))) {
        // Here "::1:6789" counts as loopback with a port, although parseHostAddress reads 6789 as
        // the last group.
        static const QRegularExpression ipv6Loopback(QStringLiteral("^::1(:[0-9]+)?$"));
        return ipv6Loopback.match(text).hasMatch();
    }
    // A bare port such as ":6789" leaves an empty host, which means this computer.
    const QString host = text.section(QLatin1Char(':'), 0, 0).trimmed();
    return host.isEmpty() || host == QStringLiteral("localhost") || host == QStringLiteral("127.0.0.1");
}

bool engineIsOnAnotherMachine(const QString &addressOrUrl)
{
    const QString text = addressOrUrl.trimmed();
    if (text.isEmpty())
        return false;
    // Only text with a URL authority yields a host here. "localhost:6789" reads as scheme
    // "localhost" without a host, so the plain text is judged instead.
    const QUrl url(text, QUrl::StrictMode);
    const QString host = url.isValid() ? url.host() : QString();
    return !addressIsLoopbackHost(host.isEmpty() ? text : host);
}

QString preferLoopbackForOwnAddress(const QString &address, const QSet<QString> &ownAddresses)
{
    if (addressIsLoopbackHost(address))
        return address;
    const HostAddressResult parsed = parseHostAddress(address);
    if (parsed.address && !parsed.address->isIpv6 && ownAddresses.contains(parsed.address->host))
        return QStringLiteral("127.0.0.1:") + QString::number(parsed.address->port);
    return address;
}
