/*
 * Checks the parser for the bundled third-party notices and the registration of those notices as a
 * licence source. Parsing either yields the component names or throws a format error, and
 * registration goes through the same check before it touches the registry. The registry is shared
 * by the whole process, so the test that uses it resets it before and after.
 */
#include "kit/license_registry.h"
#include "services/diagnostics/oss_licenses.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The four section headings a notice text has to contain. The cases add component lines below them
// or take one heading away.
const QString kHeadings = QStringLiteral("1. PYTHON RUNTIME COMPONENTS\n2. C++ AND QT APPLICATION COMPONENTS\n"
                                         "3. BUNDLED NATIVE COMPONENTS\n4. MODEL WEIGHTS\n");

// Gives the message of a format error, or an empty string when the text parses. An exception of
// another type passes through and fails the test.
std::string failureOf(const QString &text)
{
    try {
        (void)desktopNoticePackages(text);
    } catch (const LicenseNoticeFormatError &e) {
        return e.what();
    }
    return {};
}

} // namespace

TEST(DesktopNotices, ComponentNamesAndAudit)
{
    struct Case
    {
        const char *name;
        QString text;
        QStringList packages;
        std::string error;
    };
    // The separator is an em dash between spaces. The version is not part of the name: "- zlib 1.3
    // — Zlib" yields "zlib".
    const QString two = QStringLiteral("- ffmpeg 6.1 — LGPL-2.1\n- zlib 1.3 — Zlib\n");
    // The expected names include components such as CPython and uv that no line of the input
    // lists, so a valid text yields more than its component lines. The names come sorted, capitals
    // first. The word UNAUDITED rejects a text even in a comment line and beside valid components.
    const Case cases[] = {
        {"two components",
         kHeadings + two,
         {"CPython", "Model weights", "Signalsmith", "chromaprint / fpcalc", "ffmpeg", "uv", "zlib"},
         ""},
        {"unaudited in a comment",
         kHeadings + two + "# UNAUDITED draft\n",
         {},
         "Desktop attribution is missing audited components"},
        {"no model weights heading",
         QString(kHeadings).remove("4. MODEL WEIGHTS") + two,
         {},
         "Incomplete desktop notices"},
        {"a hyphen is not the separator",
         kHeadings + "- zlib 1.3 - Zlib\n",
         {},
         "Desktop attribution is missing audited components"},
        {"no component lines", kHeadings, {}, "Desktop attribution is missing audited components"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(c.text), c.error);
        // The parser throws for the other cases, so its result is compared only where no error is
        // expected.
        if (c.error.empty()) {
            EXPECT_EQ(desktopNoticePackages(c.text), c.packages);
        }
    }
}

TEST(DesktopNotices, TheCheckedInAssetPassesAndNamesWhatTheClientLinks)
{
    QFile asset(kDesktopNoticesAsset);
    ASSERT_TRUE(asset.open(QIODevice::ReadOnly));
    const QStringList packages = desktopNoticePackages(QString::fromUtf8(asset.readAll()));
    // The match is on the complete name, so an entry that merely contains "Qt" would not count.
    for (const char *linked : {"Qt", "QCoro", "Boost.JSON", "OpenSSL", "zlib", "libqrencode", "QtKeychain"})
        EXPECT_TRUE(packages.contains(QString::fromLatin1(linked))) << linked;
}

TEST(DesktopNotices, PreparingRegistersOneLazySourceOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notices.txt"));
    // Replaces the whole file. The QFile is destroyed when the lambda returns, so the text is on
    // disk before anything reads it.
    const auto write = [&](const QString &text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    };
    LicenseRegistry::resetForTesting();
    write(kHeadings + "UNAUDITED\n- zlib 1.3 — Zlib\n");
    EXPECT_THROW(prepareOssLicenses(path), LicenseNoticeFormatError);
    EXPECT_EQ(LicenseRegistry::sourceCount(), 0u) << "nothing registered until an attempt succeeds";

    write(kHeadings + "- zlib 1.3 — Zlib\n");
    prepareOssLicenses(path);
    // The second call must not add another source, or the licence page would list the notices
    // twice.
    prepareOssLicenses(path);
    EXPECT_EQ(LicenseRegistry::sourceCount(), 1u);
    auto entries = LicenseRegistry::collect();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].packages.contains(QStringLiteral("zlib")));

    // The source reads the asset again each time the licences are collected.
    write(kHeadings + "- zlib 1.3 — Zlib\n- QCoro 0.8 — MIT\n");
    entries = LicenseRegistry::collect();
    EXPECT_TRUE(entries.at(0).packages.contains(QStringLiteral("QCoro")));
    EXPECT_TRUE(entries.at(0).text.endsWith(QStringLiteral("- QCoro 0.8 — MIT\n")));
    // The asset is checked on every call: a missing file throws although a source is already
    // registered.
    EXPECT_THROW(prepareOssLicenses(dir.filePath(QStringLiteral("missing.txt"))), std::runtime_error);
    // The registered source points into the temporary folder, which is deleted at the end of this
    // test, so it must not remain for other tests.
    LicenseRegistry::resetForTesting();
}
