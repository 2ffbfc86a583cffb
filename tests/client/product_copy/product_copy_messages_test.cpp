/*
 * Checks the texts built by ProductCopy in three ways: fixed sentences for chosen arguments, a
 * sweep that formats the catalog entries with small counts, and a comparison of the catalog with a
 * JSON table. The sweep and the comparison both walk productCopyCatalog(), whose entries pair a
 * method name with a callable and the names of its text arguments. The support address and the
 * table's path arrive as macros, so the build must define both. The tests share no state and do
 * not depend on their order.
 */
#include "generated/product_copy.h"
#include "product_copy_catalog.h"
#include "kit/json.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>

namespace {

// Pins the wording where a number picks the form. guestAccessDisconnected has three forms: 0 gives
// a sentence of its own, 1 the singular and 5 the plural. mixLibraryEntriesSkipped has no special
// zero, so 0 reads like 2: "0 saved mixes".
TEST(ProductCopyMessages, ExampleSentences)
{
    struct Case
    {
        const char *name;
        // Filled while the array below is built, so the messages are formatted before the first
        // loop pass sets its trace.
        QString actual;
        // UTF-16 like QString itself, so the curly quotes in homeProcessingIdleLatched compare
        // without passing through a narrow encoding.
        const char16_t *expected;
    };
    // Argument order need not follow the sentence. The vocals message called with (5, 2, 1) prints
    // 1 song without lyrics before the 2 instrumental ones, and lyricsBatchPartial("2", 0) takes
    // the failures first, as text, and the updated count second. Swapping two integers would still
    // compile, so these cases use different numbers.
    const Case cases[] = {
        {"crashReportOfferMany", ProductCopy::crashReportOfferMany(QStringLiteral("3")),
         u"3 crash reports from earlier sessions are ready to send."},
        {"mixLibraryEntriesSkipped 1", ProductCopy::mixLibraryEntriesSkipped(1), u"Couldn't read 1 saved mix."},
        {"mixLibraryEntriesSkipped 0", ProductCopy::mixLibraryEntriesSkipped(0), u"Couldn't read 0 saved mixes."},
        {"mixLibraryEntriesSkipped 2", ProductCopy::mixLibraryEntriesSkipped(2), u"Couldn't read 2 saved mixes."},
        {"guestAccessDisconnected 0", ProductCopy::guestAccessDisconnected(0), u"No guests were connected."},
        {"guestAccessDisconnected 1", ProductCopy::guestAccessDisconnected(1), u"1 guest was disconnected."},
        {"guestAccessDisconnected 5", ProductCopy::guestAccessDisconnected(5), u"5 guests were disconnected."},
        {"openPlaylistThemeFillSearched 1", ProductCopy::openPlaylistThemeFillSearched(1),
         u"No songs added. The 1 song not in this playlist didn't match."},
        {"openPlaylistThemeFillSearched 2", ProductCopy::openPlaylistThemeFillSearched(2),
         u"No songs added. None of the 2 songs not in this playlist matched."},
        {"commitHorizonCompact", ProductCopy::commitHorizonCompact(2, QStringLiteral("20 seconds")),
         u"Changes play in about 20 seconds, after 2 locked-in sections."},
        {"mixRestoreClipsMissing 1", ProductCopy::mixRestoreClipsMissing(1, QStringLiteral("Friday")),
         u"\"Friday\" opened with 1 song missing. It is no longer on this computer."},
        {"alternativesPanelRank", ProductCopy::alternativesPanelRank(QStringLiteral("2")), u"#2"},
        {"homeProcessingIdleLatched", ProductCopy::homeProcessingIdleLatched(),
         u"Nothing is being prepared. Nothing starts until you press “Prepare my library for mashups”."},

        {"mixInspectorPitchDown", ProductCopy::mixInspectorPitchDown(1), u"Down 1 semitone"},
        {"mixInspectorPitchUp", ProductCopy::mixInspectorPitchUp(3), u"Up 3 semitones"},
        {"commitHorizonDetail", ProductCopy::commitHorizonDetail(0), u"Nothing ahead is locked in."},
        {"requestAcsExhaustedWithCount 1", ProductCopy::requestAcsExhaustedWithCount(1),
         u"The only Main song has played."},
        {"requestAcsExhaustedWithCount 4", ProductCopy::requestAcsExhaustedWithCount(4),
         u"All 4 Main songs have played."},
        {"mixRestoreClipsMissing 3", ProductCopy::mixRestoreClipsMissing(3, QStringLiteral("Friday")),
         u"\"Friday\" opened with 3 songs missing. They are no longer on this computer."},
        {"liveMixInviteNextIn", ProductCopy::liveMixInviteNextIn(1),
         u"The next vocal you can bring in arrives in 1 second."},
        {"mixLibraryPanelSegmentCount", ProductCopy::mixLibraryPanelSegmentCount(0), u"0 sections"},

        {"openPlaylistThemeFillVocalsNoTranscriptWithInstrumental",
         ProductCopy::openPlaylistThemeFillVocalsNoTranscriptWithInstrumental(5, 2, 1),
         u"No songs added, because Vocals mode needs lyrics. Of the 5 songs not in this playlist, 1 has none yet and "
         u"2 are instrumental. Try Main mode."},
        {"playlistManagementBatchAddedWithSkipped",
         ProductCopy::playlistManagementBatchAddedWithSkipped(1, QStringLiteral("Road"), 2),
         u"Added 1 song to \"Road\". 2 were already there."},
        {"lyricsBatchPartial", ProductCopy::lyricsBatchPartial(QStringLiteral("2"), 0),
         u"No lyrics were updated. 2 failed."},
        {"musicFoldersNotInLibrary 1", ProductCopy::musicFoldersNotInLibrary(1), u"1 not added yet"},
        {"musicFoldersNotInLibrary 7", ProductCopy::musicFoldersNotInLibrary(7), u"7 not added yet"},
        {"openPlaylistThemeCountError", ProductCopy::openPlaylistThemeCountError(),
         u"Enter a whole number from 1 to 500."},
        {"libraryCurationAddTop", ProductCopy::libraryCurationAddTop(), u"Add the first 25"},

        {"onboardingUploadSummary", ProductCopy::onboardingUploadSummary(1),
         u"1 song wasn't recognized. It was uploaded for analysis, then discarded. Nothing is trained on your music."},
        {"onboardingFolderMinimum", ProductCopy::onboardingFolderMinimum(),
         u"A mix needs 20 songs, or all of yours if you have fewer, but at least 8. The scan reads mp3, flac, wav, "
         u"aiff, m4a, aac, ogg, opus and wma."},
        {"settingsSessionRecordingCaption", ProductCopy::settingsSessionRecordingCaption(),
         u"Saves the last 60 seconds."},
        {"crashReportFailedMore", ProductCopy::crashReportFailedMore(1),
         u"Couldn't send a crash report. 1 more is waiting."},

        {"discoveryUnreachable 1", ProductCopy::discoveryUnreachable(QStringLiteral("10.0.0.7"), 1),
         u"Skipped a host at 10.0.0.7 because this device can't reach it. If it's yours, type its Wi-Fi address "
         u"below."},
        {"discoveryUnreachable 2", ProductCopy::discoveryUnreachable(QStringLiteral("10.0.0.7, 10.0.0.9"), 2),
         u"Skipped 2 hosts this device can't reach (10.0.0.7, 10.0.0.9). If one is yours, type its Wi-Fi address "
         u"below."},
        {"engineReconnectingWithDelay", ProductCopy::engineReconnectingWithDelay(QStringLiteral("2"), 1),
         u"Reconnecting, attempt 2. Next try in 1 second."},
        {"failureBusy", ProductCopy::failureBusy(QStringLiteral("start the mix")),
         u"Couldn't start the mix because the host is busy. Try again in a moment."},
        {"deviceSigninExpires", ProductCopy::deviceSigninExpires(1), u"Expires in 1 minute"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT goes on after a mismatch, so one run reports each wrong sentence together with
        // its case name.
        EXPECT_EQ(c.actual, QString::fromUtf16(c.expected));
    }
}

// The address must reach the messages from the macro, so changing the build setting has to change
// the texts with no edit to the copy itself.
TEST(ProductCopyMessages, SupportAddressComesFromTheBuildSetting)
{
    const QString email = QString::fromUtf8(TAVOLUNE_SUPPORT_EMAIL);
    // Stops here on an empty address, because the search further down would then look for just two
    // spaces and say nothing about the address.
    ASSERT_FALSE(email.isEmpty());
    EXPECT_EQ(ProductCopy::onboardingSystemicUnknownRemediation(),
              QStringLiteral("Email %1 and include the details below so we can look into it.").arg(email));
    for (const QString &text :
         {ProductCopy::onboardingAlphaAccessBody(), ProductCopy::onboardingSystemicCloudDeliveryRemediation(),
          ProductCopy::onboardingSystemicInstallRemediation()}) {
        SCOPED_TRACE(text.toStdString());
        // The address needs a space on both sides. A full stop directly after it, or an address
        // that ends the text, fails this check.
        EXPECT_TRUE(text.contains(QLatin1Char(' ') + email + QLatin1Char(' ')));
    }
}

// Every message must fill completely for the counts 0, 1 and 2: no brace left behind (no template
// prints one) and every text argument in its place.
TEST(ProductCopyMessages, EveryMessageFormatsForSmallCounts)
{
    for (const ProductCopyCatalogEntry &entry : productCopyCatalog()) {
        // SkipEmptyParts gives an empty list for an entry without text arguments, so the name loop
        // does nothing. Without it the split would yield one empty name and the test would search
        // for "[]".
        const QStringList names = QString::fromLatin1(entry.textArguments).split(u' ', Qt::SkipEmptyParts);
        for (int count : {0, 1, 2}) {
            SCOPED_TRACE(std::string(entry.method) + " with " + std::to_string(count));
            QString text;
            // A throw ends the whole test, so entries after the failing one are not checked in
            // that run. The trace names the method and the count that caused it.
            ASSERT_NO_THROW(text = entry.call(count));
            EXPECT_FALSE(text.isEmpty());
            EXPECT_FALSE(text.contains(QLatin1Char('{')) || text.contains(QLatin1Char('}'))) << text.toStdString();
            // The entry's callable has to pass each text argument as its own name in square
            // brackets. An argument called delay must therefore show up as "[delay]", which
            // reveals one that was dropped.
            for (const QString &name : names)
                EXPECT_TRUE(text.contains(u'[' + name + u']'))
                    << name.toStdString() << " missing: " << text.toStdString();
        }
    }
}

// Ties the generated catalog to its source table, so a row added on one side without the other is
// noticed.
TEST(ProductCopyMessages, TableHoldsEveryMessageOnce)
{
    QFile file(QStringLiteral(TAVOLUNE_PRODUCT_COPY_DATA));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << TAVOLUNE_PRODUCT_COPY_DATA;
    const QByteArray bytes = file.readAll();
    // The view borrows the array's memory, so bytes has to stay alive and unchanged while the text
    // is parsed.
    auto parsed = parseJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_TRUE(parsed->is_array());
    const json::array &rows = parsed->get_array();

    // Finds a placeholder that chooses by number, such as "{count, plural, ...", with optional
    // spaces around the name. A plain "{name}" does not match. A template with two such
    // placeholders still counts once, since the loop asks whether it contains a match.
    const QRegularExpression pluralHead(QStringLiteral("\\{\\s*[a-z][a-z0-9_]*\\s*,\\s*plural\\s*,"));
    int plural = 0;
    QStringList methods;
    for (const json::value &row : rows) {
        ASSERT_TRUE(row.is_object());
        const auto method = jsonString(row.get_object(), "method");
        const auto tmpl = jsonString(row.get_object(), "template");
        // Both members are required, and a row lacking either one stops the test before its values
        // are read.
        ASSERT_TRUE(method && tmpl);
        methods << toQString(*method);
        if (toQString(*tmpl).contains(pluralHead))
            ++plural;
    }
    // Both totals are fixed numbers and must be updated together with the table when a message is
    // added, removed or turned into a plural.
    EXPECT_EQ(rows.size(), 402u);
    EXPECT_EQ(plural, 58);
    // removeDuplicates returns how many names it took out, so 0 means that each name occurs once
    // and the list is left as it was for the comparison below.
    EXPECT_EQ(methods.removeDuplicates(), 0);

    QStringList generated;
    for (const ProductCopyCatalogEntry &entry : productCopyCatalog())
        generated << QString::fromLatin1(entry.method);
    // Lists compare position by position, so the catalog must keep the table's order as well as
    // its names.
    EXPECT_EQ(generated, methods);
}

} // namespace
