/*
 * Replaces characters outside a small ASCII set one for one, then shortens an overlong result with
 * a hash.
 */
#include "kit/file_names.h"

#include <QCryptographicHash>

QString safeFileNamePart(const QString &text, qsizetype maxLength)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
                          || u == '.' || u == '-';
        if (!keep)
            c = u'_';
    }
    constexpr qsizetype kHashLength = 9; // "-" and eight hex digits
    if (out.size() <= maxLength || maxLength <= kHashLength)
        return out;
    // Hashes the original text, so long names that clean to the same characters still differ. With
    // a limit of 64, 55 characters of the head stay.
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    return out.left(maxLength - kHashLength) + u'-' + QString::fromLatin1(digest);
}
