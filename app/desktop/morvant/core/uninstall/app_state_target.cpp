#include "core/uninstall/app_state_target.h"

#include <QDir>

bool AppStateTarget::isStandardInstall(const std::string &home, const std::string &dataRoot)
{
    const QString standard = QDir::cleanPath(QString::fromStdString(home) + QStringLiteral("/.local/share/Tavolune"));
    return QDir::cleanPath(QString::fromStdString(dataRoot)) == standard;
}
