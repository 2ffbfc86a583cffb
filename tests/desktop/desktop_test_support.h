#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include <utility>

/// The variables of HOME and the XDG folders, each with the folder it gets below a test's root.
inline constexpr std::pair<const char *, const char *> kHomeFolders[] = {
    {"HOME", "home"},
    {"XDG_CONFIG_HOME", "config"},
    {"XDG_DATA_HOME", "data"},
    {"XDG_CACHE_HOME", "cache"},
    {"XDG_STATE_HOME", "state"},
    {"XDG_RUNTIME_DIR", "runtime"},
};

/// The environment of a program a test starts: offscreen, HOME and the XDG folders inside `root`
/// (so it touches none of the user's files and finds no other copy's instance socket), and the
/// launch check's test variable (so it neither opens the supervisor nor asks to be moved).
inline QProcessEnvironment testProgramEnvironment(const QString &root)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QDir dir(root);
    for (const auto &[variable, folder] : kHomeFolders) {
        dir.mkpath(QString::fromLatin1(folder));
        env.insert(QString::fromLatin1(variable), dir.filePath(QString::fromLatin1(folder)));
    }
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XCTestConfigurationFilePath"), QStringLiteral("tavolune-tests"));
    env.remove(QStringLiteral("TAVOLUNE_ENGINE_ADDRESS"));
    return env;
}

/// Whether any file below `folder` holds `needle` as it is.
inline bool anyFileHolds(const QString &folder, const QByteArray &needle)
{
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            return true;
    }
    return false;
}
