#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include "support/program_world.h"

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

/// The environment of a desktop program a test starts: a world of its own below `root`, and the
/// launch check's test variable (so it neither opens the supervisor nor asks to be moved).
inline QProcessEnvironment testProgramEnvironment(const QString &root)
{
    auto env = isolatedEnvironment(root);
    env.insert(QStringLiteral("XCTestConfigurationFilePath"), QStringLiteral("tavolune-tests"));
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
