/*
 * Builds and classifies install ids: lower-case UUID texts whose first character carries the
 * class, "a" for real, "b" for synthetic and "f" for unpersisted. Minting takes a random UUID and
 * overwrites only that first digit. The checks build on each other: canonical text, then typed,
 * then sentinel or mintable.
 */
#include "kit/install_ids.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <array>
#include <stdexcept>

namespace {

constexpr QStringView kSentinelTail = u"0000000-0000-0000-0000-000000000000";

QString withFirstChar(QString id, QChar first)
{
    id[0] = first;
    return id;
}

} // namespace

QString mintUuidV4Text()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    std::array<unsigned char, 16> bytes{};
    // Each 32-bit word yields four bytes, lowest first: byte 5 is bits 8 to 15 of words[1].
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
    // The high half of byte 6 holds the version, so 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits become binary 10, the UUID variant, so the fourth group starts with 8, 9, a
    // or b.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    QString out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += u'-';
        out += QLatin1Char(kHex[bytes[i] >> 4]);
        out += QLatin1Char(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

QString installClassChar(const QString &installClass)
{
    if (installClass == kInstallClassReal)
        return QStringLiteral("a");
    if (installClass == kInstallClassSynthetic)
        return QStringLiteral("b");
    throw std::invalid_argument("installClass: unknown identity class — expected one of [real, synthetic]");
}

QString installSentinelAccountId(const QString &installClass)
{
    return installClassChar(installClass) + kSentinelTail.toString();
}

QString mintTypedInstallId(const QString &installClass)
{
    // The first digit is purely random in a version-4 UUID, so replacing it leaves the version and
    // variant intact.
    return withFirstChar(mintUuidV4Text(), installClassChar(installClass).at(0));
}

QString mintUnpersistedInstallId()
{
    return withFirstChar(mintUuidV4Text(), u'f');
}

bool isCanonicalUuidText(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    // The length test matters because "$" also matches before a final newline, which would let a
    // 37-character text through.
    return text.size() == 36 && pattern.match(text).hasMatch();
}

bool isTypedInstallId(const QString &id)
{
    return isCanonicalUuidText(id) && (id.at(0) == u'a' || id.at(0) == u'b');
}

bool isSentinelInstallId(const QString &id)
{
    return isTypedInstallId(id) && QStringView(id).mid(1) == kSentinelTail;
}

bool isMintableInstallId(const QString &id)
{
    return isTypedInstallId(id) && !isSentinelInstallId(id);
}

std::optional<QString> installIdClass(const QString &id)
{
    // An id starting with "f" has no class here, even though its text is canonical.
    if (!isTypedInstallId(id))
        return std::nullopt;
    return id.at(0) == u'a' ? kInstallClassReal : kInstallClassSynthetic;
}

QString fallbackHostIdFor(const QString &installClass, const QString &installId, bool targetIsThisDevice)
{
    // Checked first, so installSentinelAccountId below cannot throw for an unknown class.
    if (installClass != kInstallClassReal && installClass != kInstallClassSynthetic)
        return kHostIdIndeterminate;
    if (targetIsThisDevice)
        return installId;
    return installSentinelAccountId(installClass);
}
