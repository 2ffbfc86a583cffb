/*
 * Pins the texts, tones and layout numbers behind the guest access and paired devices screens. The
 * tests call free functions that take plain facts and return a string, a size, a flag or a small
 * struct, so no widget or host is involved. Ages are computed against a time the test passes in,
 * which keeps the expected texts fixed. Where a rule has several inputs, a table lists them row by
 * row and a trace names the failing row.
 */
#include "state/guest/guest_screens.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

TEST(GuestAccessScreen, CollapsedLineAndSummaryFollowTheStore)
{
    const QString failed = QStringLiteral("Not connected to the host.");
    struct Case
    {
        const char *name;
        GuestAccessFacts facts;
        GuestStatusLine line;
        std::optional<QString> summary;
    };
    // The facts are, in order: guests allowed, every device is a host, the error, and whether a
    // read is running. The rows also fix which fact wins. A true second fact beats both a false
    // first one and an error. A known first fact beats an error. The error text shows when nothing
    // has been read and no retry is running.
    const Case cases[] = {
        {"nothing read yet", {}, {QStringLiteral("Loading guest settings…"), GuestLineTone::Grey},
         QStringLiteral("Loading guest settings…")},
        {"guests allowed", {true, false, std::nullopt, false},
         {QStringLiteral("Guests can join. Open this for the join code."), GuestLineTone::Grey},
         QStringLiteral("Guests can join with the code below.")},
        {"guests not allowed", {false, std::nullopt, std::nullopt, false},
         {QStringLiteral("Guests can't join right now."), GuestLineTone::Grey},
         QStringLiteral("Guests can't join right now.")},
        {"first read failed", {std::nullopt, std::nullopt, failed, false}, {failed, GuestLineTone::Red}, std::nullopt},
        {"failed read being retried", {std::nullopt, std::nullopt, failed, true},
         {QStringLiteral("Loading guest settings…"), GuestLineTone::Grey}, QStringLiteral("Loading guest settings…")},
        {"a later failure keeps the state", {true, std::nullopt, failed, false},
         {QStringLiteral("Guests can join. Open this for the join code."), GuestLineTone::Grey},
         QStringLiteral("Guests can join with the code below.")},
        {"every device is a host", {false, true, failed, false},
         {QStringLiteral("Anyone on this Wi-Fi can join and control the mix."), GuestLineTone::Amber}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(guestAccessCollapsedLine(c.facts), c.line);
        // A missing summary differs from an empty one: the two rows that expect none have a red or
        // amber line that already carries the message.
        EXPECT_EQ(guestAccessSummary(c.facts), c.summary);
    }
}

TEST(GuestAccessScreen, CodeSideAndLayoutFollowTheWidth)
{
    struct Case
    {
        int width;
        bool payload;
        int side;
        bool wide;
    };
    // Widths 100 and 250 both give 96, the lower bound, while 439, 440 and 500 give 132, the upper
    // one; 300 lands between them at 110. The pair 439 and 440 marks the first wide width, and 500
    // stays narrow because there is no payload to lay out beside the text.
    const Case cases[] = {
        {250, true, 96, false}, {300, true, 110, false}, {439, true, 132, false},
        {440, true, 132, true}, {500, false, 132, false}, {100, true, 96, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(guestAccessQrSide(c.width), c.side);
        EXPECT_EQ(guestAccessWideLayout(c.payload, c.width), c.wide);
    }
}

TEST(GuestAccessScreen, WifiCodeOfTheFieldsAsTyped)
{
    // The network name is trimmed and its semicolon escaped, because a bare semicolon would end
    // the field. The doubled backslash in the literal is one backslash in the payload. An empty
    // password selects the open network form.
    EXPECT_EQ(guestWifiPayload(QStringLiteral("  Cafe;Guest "), QString()), QStringLiteral("WIFI:T:nopass;S:Cafe\\;Guest;P:;;"));
    // Spaces around a password are kept, since they can be part of it; trimming here would produce
    // a code that fails to connect.
    EXPECT_EQ(guestWifiPayload(QStringLiteral("Home"), QStringLiteral(" pw ")), QStringLiteral("WIFI:T:WPA;S:Home;P: pw ;;"));
    // A name that is blank after trimming yields no code, even when a password was typed.
    EXPECT_EQ(guestWifiPayload(QStringLiteral("   "), QStringLiteral("pw")), std::nullopt);
    EXPECT_EQ(guestWifiPayload(QString(), QString()), std::nullopt);
}

TEST(GuestAccessScreen, TurningGuestsOffAsksByWhoCanJoin)
{
    // The argument tells whether devices can join without the code. With true, turning guests off
    // does not keep them out, so the text promises a disconnect and nothing more.
    const GuestConfirmCopy code = guestAccessOffConfirm(false);
    EXPECT_EQ(code.title, "Turn off guest access?");
    EXPECT_EQ(code.body, "Connected guests will be disconnected, and no one can join until you turn this back on.\n\n"
                         "Printed cards will work again then.");
    EXPECT_EQ(code.confirm, "Turn off");
    const GuestConfirmCopy everyone = guestAccessOffConfirm(true);
    EXPECT_EQ(everyone.title, "Disconnect guests?");
    EXPECT_EQ(everyone.body,
              "Connected guests will be disconnected. Any device on this Wi-Fi can still rejoin without the code.");
    EXPECT_EQ(everyone.confirm, "Disconnect guests");
}

TEST(PairedDevicesScreen, RowTexts)
{
    // A fixed midnight makes the ages below exact on whatever day the tests run.
    const WallTime now = WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 10).time_since_epoch());
    struct Case
    {
        const char *name;
        PairedDevice device;
        const char *title;
        const char *times;
    };
    // Ages round down to the largest whole unit: 3 days and 5 hours read as 3 d, 61 minutes as 1
    // h, and 59 seconds as just now. A time ahead of the clock also reads as just now instead of a
    // negative age. A guid is cut to its first 8 characters, so one of exactly 8 appears whole.
    const Case cases[] = {
        {"long guid, both times", {QStringLiteral("p1"), QStringLiteral("1a2b3c4d-9999"), now - 3 * 24h - 5h, now - 59s, false},
         "Device 1a2b3c4d", "Paired 3 d ago · last seen just now"},
        {"guid of 8 or fewer shown whole", {QStringLiteral("p2"), QStringLiteral("abc"), now - 2h, now - 61min, true},
         "Device abc", "Paired 2 h ago · last seen 1 h ago"},
        {"no guid, no times", {QStringLiteral("p3"), std::nullopt, std::nullopt, std::nullopt, false},
         "Unnamed device", "Paired unknown · last seen unknown"},
        {"a time in the future", {QStringLiteral("p4"), QStringLiteral("12345678"), now + 1h, now - 5min, false},
         "Device 12345678", "Paired just now · last seen 5 min ago"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pairedDeviceName(c.device), QString::fromUtf8(c.title));
        EXPECT_EQ(pairedDeviceTimes(c.device, now), QString::fromUtf8(c.times));
    }
}

TEST(PairedDevicesScreen, ErrorAndDoneMessages)
{
    // The flag chooses between the reading and the forgetting sentence; without a detail the text
    // falls back to "Try again."
    EXPECT_EQ(pairedDevicesErrorText(false, std::nullopt), "Couldn't read the paired devices. Try again.");
    EXPECT_EQ(pairedDevicesErrorText(true, QStringLiteral("Not connected to the host.")),
              "Couldn't forget the paired devices. Not connected to the host.");
    // No count means the number is unknown, so the text says "all"; a count of 0 is a real answer
    // and takes the plural.
    EXPECT_EQ(pairedDevicesForgetDoneText(std::nullopt), "Forgot all paired devices.");
    EXPECT_EQ(pairedDevicesForgetDoneText(1), "Forgot 1 paired device.");
    EXPECT_EQ(pairedDevicesForgetDoneText(0), "Forgot 0 paired devices.");
    EXPECT_EQ(pairedDevicesForgetDoneText(4), "Forgot 4 paired devices.");
    // Only the start and the end are compared, so the middle of the body can change without
    // touching this test. One device is named without a number.
    EXPECT_TRUE(pairedDevicesForgetBody(1).startsWith("This computer will stop recognizing the device below.\n\n"));
    EXPECT_TRUE(pairedDevicesForgetBody(3).startsWith("This computer will stop recognizing the 3 devices below."));
    EXPECT_TRUE(pairedDevicesForgetBody(3).endsWith("At a venue with no internet, they can't rejoin."));
}
