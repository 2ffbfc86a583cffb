#pragma once

#include "desktop/desktop_test_support.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <string>

/// HOME and the XDG folders of this process (and the programs it starts) inside a temporary folder
/// while it lives; the old values come back afterwards.
class ScopedHome
{
public:
    ScopedHome()
    {
        const QDir dir(m_root.path());
        for (const auto &[variable, folder] : kHomeFolders) {
            m_saved[variable] = qEnvironmentVariableIsSet(variable) ? std::optional(qgetenv(variable)) : std::nullopt;
            dir.mkpath(QString::fromLatin1(folder));
            qputenv(variable, dir.filePath(QString::fromLatin1(folder)).toUtf8());
        }
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ~ScopedHome()
    {
        for (const auto &[variable, value] : m_saved) {
            if (value)
                qputenv(variable.c_str(), *value);
            else
                qunsetenv(variable.c_str());
        }
    }
    ScopedHome(const ScopedHome &) = delete;
    ScopedHome &operator=(const ScopedHome &) = delete;

    [[nodiscard]] bool isValid() const { return m_root.isValid(); }
    [[nodiscard]] QString path() const { return m_root.path(); }
    [[nodiscard]] QString filePath(const QString &name) const { return m_root.filePath(name); }

private:
    QTemporaryDir m_root;
    std::map<std::string, std::optional<QByteArray>> m_saved;
};

/// Whether `text` holds `secret`; a secret of digits only counts when no digit stands next to it,
/// so that a short code does not turn up inside a time stamp.
inline bool holdsSecret(const QByteArray &text, const QString &secret)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(secret).hasMatch())
        return text.contains(secret.toUtf8());
    const QRegularExpression alone(QStringLiteral("(?<![0-9])") + secret + QStringLiteral("(?![0-9])"));
    return alone.match(QString::fromUtf8(text)).hasMatch();
}

/// The files below `folder` that hold any of `secrets`, each with the first secret found.
inline QStringList filesHoldingSecrets(const QString &folder, const QStringList &secrets)
{
    QStringList found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        for (const QString &secret : secrets) {
            if (holdsSecret(bytes, secret)) {
                found << path + QStringLiteral(": ") + secret.left(4) + QStringLiteral("…");
                break;
            }
        }
    }
    return found;
}
