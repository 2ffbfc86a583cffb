/*
 * Checks that an address reaches the desktop launcher only if it has a scheme and a host and the
 * scheme is http or https. A refusal or a launcher exception leaves one record in the "url" log,
 * while a launcher that answers false only makes open() return false.
 */
#include "widgets/links/url_opener.h"

#include "support/app_log_capture.h"
#include "support/widgets/recording_fakes.h"

#include <gtest/gtest.h>

TEST(UrlOpener, RefusesWhatIsNotAnAbsoluteWebAddressWithoutReachingTheDesktop)
{
    struct Case
    {
        const char *address;
        const char *summary;
    };
    const Case cases[] = {
        {"help/live-mix", "refusing to open a non-absolute URL: \"help/live-mix\""},
        {"/privacy", "refusing to open a non-absolute URL: \"/privacy\""},
        {"mailto:someone", "refusing to open a non-absolute URL: \"mailto:someone\""},
        {"https://", "refusing to open a non-absolute URL: \"https://\""},
        // An engine's release address may name any scheme; only the web is ours to open.
        {"ftp://files.example.com/x", "refusing to open a URL that is not http(s): \"ftp://files.example.com/x\""},
        {"tavolune-x://host/run", "refusing to open a URL that is not http(s): \"tavolune-x://host/run\""},
        {"file://host/etc/passwd", "refusing to open a URL that is not http(s): \"file://host/etc/passwd\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        // open() is given only the address, so both fakes must exist before the call; new ones per
        // case keep the record count at 1.
        AppLogCapture log;
        FakeUrlLauncher launcher;
        EXPECT_FALSE(UrlOpener::open(QString::fromUtf8(c.address)));
        EXPECT_TRUE(launcher.opened.empty());
        const auto records = log.records("url");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(jsonString(records[0], "level"), "warn");
        EXPECT_EQ(jsonString(records[0], "summary"), c.summary);
    }
}

TEST(UrlOpener, HandsWebAddressesToTheDesktopAndReportsItsAnswer)
{
    AppLogCapture log;
    FakeUrlLauncher launcher;
    EXPECT_TRUE(UrlOpener::open(liveMixHelpUrl()));
    launcher.answer = false;
    EXPECT_FALSE(UrlOpener::open("HTTP://example.com/a"));
    ASSERT_EQ(launcher.opened.size(), 2u);
    EXPECT_EQ(launcher.opened[0].toString(), QStringLiteral(TAVOLUNE_WEB_BASE "/help/live-mix"));
    EXPECT_EQ(privacyPolicyUrl(), QStringLiteral(TAVOLUNE_WEB_BASE "/privacy"));

    launcher.throws = true;
    EXPECT_FALSE(UrlOpener::open("https://example.com/b"));
    // One record for three calls: the false answer left none, and the exception was logged instead
    // of passed on.
    const auto records = log.records("url");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(jsonString(records[0], "summary"), "launch failed for \"https://example.com/b\"");
}
