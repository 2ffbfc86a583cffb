/*
 * Checks three small pieces of client state: reading a setlist export reply, writing the setlist
 * to disk, and remembering which host-your-own prompts were dismissed. Replies are fed in as raw
 * JSON text, so wrong types and missing fields are tried as well as good ones. The file and
 * preference tests each work in their own temporary folder, which is deleted with the
 * QTemporaryDir.
 */
#include "kit/json.h"
#include "kit/preferences.h"
#include "state/host_your_own_cta_store.h"
#include "state/mix/setlist_export.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Bad JSON records a failure but does not stop the test, so an empty object comes back instead of
// a dereferenced empty value.
json::object objectOf(std::string_view text)
{
    auto value = parseJson(text);
    EXPECT_TRUE(value && value->is_object()) << text;
    return value && value->is_object() ? value->get_object() : json::object{};
}

TEST(SetlistExportReply, SuccessAndRefusals)
{
    // The number 7 under txt is not a string, so that path is expected as nullopt while the rest
    // of the reply still counts. The count of 3 comes from the three entries in tracks, even
    // though they are empty objects.
    const SetlistExportRead full = readSetlistExport(objectOf(
        R"({"status":"success","markdown":"# S","plaintext":"S","paths":{"md":"/h/s.md","txt":7},
            "summary":{"tracks":[{},{},{}]}})"));
    ASSERT_TRUE(full.setlist);
    EXPECT_EQ(*full.setlist, (SetlistExport{QStringLiteral("# S"), QStringLiteral("S"), QStringLiteral("/h/s.md"),
                                            std::nullopt, 3}));
    EXPECT_EQ(setlistSubtitle(*full.setlist), QStringLiteral("3 songs saved to /h/s.md."));

    // A success without texts or paths is still a setlist. The summary is a string here, so no
    // tracks can be counted and the result equals a default SetlistExport.
    const SetlistExportRead bare = readSetlistExport(objectOf(R"({"status":"success","summary":"odd"})"));
    ASSERT_TRUE(bare.setlist);
    EXPECT_EQ(*bare.setlist, SetlistExport{});
    EXPECT_EQ(setlistSubtitle(*bare.setlist), QStringLiteral("0 songs"));
    SetlistExport one;
    one.trackCount = 1;
    EXPECT_EQ(setlistSubtitle(one), QStringLiteral("1 song"));

    // The status takes the first line of the details and the message the second. A missing status
    // reads "(none)", and a message that is not a string, such as 7, is left out without a
    // trailing newline.
    const std::pair<const char *, const char *> refusals[] = {
        {R"({"status":"error"})", "status: error"},
        {R"({"status":"error","message":"no mix"})", "status: error\nno mix"},
        {R"({"message":"odd"})", "status: (none)\nodd"},
        {R"({"status":"busy","message":7})", "status: busy"},
    };
    for (const auto &[reply, details] : refusals) {
        const SetlistExportRead read = readSetlistExport(objectOf(reply));
        EXPECT_FALSE(read.setlist) << reply;
        EXPECT_EQ(read.errorDetails, QString::fromUtf8(details)) << reply;
    }
}

TEST(SetlistFile, WritesTheMarkdownUnchangedAsUtf8OrThrows)
{
    QTemporaryDir dir;
    const QString markdown = QStringLiteral("# Setlist\n\n1. Café Müller — Ōtaki 東京\n");
    const QString path = dir.filePath(QStringLiteral("Setlist.md"));
    writeSetlistFile(path, markdown);
    // Opened without the Text flag, so the comparison covers the raw bytes: a byte order mark or
    // translated line endings would fail it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), markdown.toUtf8());
    file.close();

    // A folder that cannot be made (a file stands in its place), which holds for root as well.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(writeSetlistFile(dir.filePath(QStringLiteral("blocker/Setlist.md")), markdown), std::runtime_error);
}

TEST(HostYourOwnCta, DismissedKeysAreKeptOnce)
{
    QTemporaryDir dir;
    Preferences prefs(dir.filePath(QStringLiteral("p.ini")));
    const QString a = QStringLiteral("/host/a.md");
    EXPECT_FALSE(HostYourOwnCtaStore::isDismissed(prefs, a));
    // Neither a missing nor a null key may create the preference, so the list is expected to be
    // absent and not merely empty.
    HostYourOwnCtaStore::markDismissed(prefs, std::nullopt);
    HostYourOwnCtaStore::markDismissed(prefs, QString());
    EXPECT_FALSE(prefs.getStringList(HostYourOwnCtaStore::kPrefKey));
    // Marking the same key twice leaves one entry, and the later key goes after it.
    HostYourOwnCtaStore::markDismissed(prefs, a);
    HostYourOwnCtaStore::markDismissed(prefs, a);
    HostYourOwnCtaStore::markDismissed(prefs, QStringLiteral("/host/b.md"));
    EXPECT_EQ(prefs.getStringList(HostYourOwnCtaStore::kPrefKey),
              QStringList({a, QStringLiteral("/host/b.md")}));
    EXPECT_TRUE(HostYourOwnCtaStore::isDismissed(prefs, a));
    EXPECT_FALSE(HostYourOwnCtaStore::isDismissed(prefs, QStringLiteral("/host/c.md")));
    EXPECT_FALSE(HostYourOwnCtaStore::isDismissed(prefs, QString()));
}

} // namespace
