/*
 * Checks the text of the desktop licence notices, draws the component names from it and registers
 * both with LicenseRegistry. prepareOssLicenses runs the check on each call but registers once per
 * process, guarded by a static flag. The registered source reads and checks the asset again when
 * it is run.
 */
#include "services/diagnostics/oss_licenses.h"

#include "kit/license_registry.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

QString readAsset(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("could not read " + path + ": " + file.errorString()).toStdString());
    return QString::fromUtf8(file.readAll());
}

bool &registered()
{
    static bool flag = false;
    return flag;
}

} // namespace

QStringList desktopNoticePackages(const QString &text)
{
    static const QStringList headings{
        QStringLiteral("1. PYTHON RUNTIME COMPONENTS"), QStringLiteral("2. C++ AND QT APPLICATION COMPONENTS"),
        QStringLiteral("3. BUNDLED NATIVE COMPONENTS"), QStringLiteral("4. MODEL WEIGHTS")};
    for (const QString &heading : headings) {
        if (!text.contains(heading))
            throw LicenseNoticeFormatError("Incomplete desktop notices");
    }
    // "- qcoro 0.10 — MIT" yields "qcoro"; a line with nothing between name and dash doesn't
    // match.
    static const QRegularExpression line(QStringLiteral("^- (\\S+) .* — .*$"), QRegularExpression::MultilineOption);
    QSet<QString> names;
    for (auto it = line.globalMatch(text); it.hasNext();)
        names.insert(it.next().captured(1));
    // Must come before the fixed names are added, or the set could never be empty.
    if (names.isEmpty() || text.contains(QStringLiteral("UNAUDITED")))
        throw LicenseNoticeFormatError("Desktop attribution is missing audited components");
    for (const char *fixed : {"ffmpeg", "chromaprint / fpcalc", "uv", "CPython", "Signalsmith", "Model weights"})
        names.insert(QString::fromUtf8(fixed));
    // The set has dropped duplicates but has no order of its own.
    QStringList sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    return sorted;
}

void prepareOssLicenses(const QString &assetPath)
{
    (void)desktopNoticePackages(readAsset(assetPath));
    if (registered())
        return;
    LicenseRegistry::addSource([assetPath] {
        const QString text = readAsset(assetPath);
        return std::vector<LicenseEntry>{{desktopNoticePackages(text), text}};
    });
    // Set only after addSource returns, so a throw leaves a later call free to try again.
    registered() = true;
}
