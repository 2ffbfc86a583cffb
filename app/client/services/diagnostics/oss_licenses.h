#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

inline const QString kDesktopNoticesAsset = QStringLiteral(":/assets/licenses/desktop-notices.txt");

/// The desktop notices asset is incomplete or not audited.
class LicenseNoticeFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// The component names of the notices, with the engine's fixed ones, sorted by character code.
/// Fails with LicenseNoticeFormatError "Incomplete desktop notices" or "Desktop attribution is
/// missing audited components".
[[nodiscard]] QStringList desktopNoticePackages(const QString &text);

/// Reads and audits the notices asset, and registers it as a licence source the first time in the
/// process. Fails with LicenseNoticeFormatError or std::runtime_error when the asset cannot be read.
void prepareOssLicenses(const QString &assetPath = kDesktopNoticesAsset);
