/*
 * Plays the host's side to the section that lists paired devices: opening the section sends
 * get_paired_devices, the test answers with JSON and then checks what is on screen. Forgetting
 * goes through a question dialog, a revoke_pairings request and, after a success, a second read
 * whose outcome settles the message in the bar. The tests share the paired store and a virtual
 * clock with the section, so ages come out exact. A reply is given after the action that sends its
 * request.
 */
#include "host_section_fixture.h"

#include "widgets/failures/failure_details.h"
#include "widgets/guests/paired_devices_section.h"

#include <QDateTime>
#include <QPushButton>

namespace {

class PairedDevicesSectionTest : public HostSectionTest
{
protected:
    PairedDevicesSection *open()
    {
        // The section works on the same store that the tests reset through `paired`, and on the
        // same clock that isoAgo counts back from, so "5 min ago" does not depend on the real
        // time.
        auto *s = new PairedDevicesSection(PairedDevicesSectionContext{paired.get(), &t.mixStore(), nullptr, &t.clock()});
        showPart(s);
        return s;
    }
    /// An ISO time `ago` before the virtual now.
    [[nodiscard]] std::string isoAgo(std::chrono::seconds ago)
    {
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(t.clock().now().time_since_epoch() - ago);
        // ISODate leaves out the milliseconds, so the written time can lie a fraction of a second
        // earlier than asked for. The ages used here, 50 h and 5 min, still come out as 2 d and 5
        // min.
        return QDateTime::fromMSecsSinceEpoch(at.count(), Qt::UTC).toString(Qt::ISODate).toStdString();
    }
    json::object twoDevices()
    {
        // One complete device and one with gaps: pb has no device_guid and no last_seen, its
        // created does not parse, and it is stale. The two rows thus cover both the normal texts
        // and the fallbacks.
        json::array devices;
        devices.push_back(json::object{{"pairing_id", "pa"}, {"device_guid", "1a2b3c4d-5e6f"},
                                       {"created", isoAgo(std::chrono::hours(50))},
                                       {"last_seen", isoAgo(std::chrono::minutes(5))}, {"stale", false}});
        devices.push_back(json::object{{"pairing_id", "pb"}, {"created", "not a time"}, {"stale", true}});
        return json::object{{"status", "success"}, {"devices", devices}};
    }
    [[nodiscard]] QString rowText(const char *row) const
    {
        QStringList lines;
        // Texts are joined in the order findChildren returns the labels, so the expected strings
        // depend on the order of the labels as well as on their words. The row must already exist,
        // as the result of find is used directly.
        for (QLabel *label : ui.find(QString::fromLatin1(row))->findChildren<QLabel *>())
            lines << label->text();
        return lines.join(u'|');
    }
};

} // namespace

TEST_F(PairedDevicesSectionTest, LoadingThenOneRowPerDeviceWithTheirTimes)
{
    open();
    EXPECT_TRUE(ui.shows(QStringLiteral("paired-devices-loading")));
    ASSERT_EQ(sent("get_paired_devices"), 1u);
    reply(engine, "get_paired_devices", twoDevices());
    EXPECT_FALSE(ui.shows(QStringLiteral("paired-devices-loading")));
    // The GUID 1a2b3c4d-5e6f is shown as 1a2b3c4d, and 50 hours count as 2 whole days.
    EXPECT_EQ(rowText("paired-device-pa"), "Device 1a2b3c4d|Paired 2 d ago · last seen 5 min ago");
    // A time that does not parse and one that is absent both read as "unknown"; the stale flag
    // adds the third label.
    EXPECT_EQ(rowText("paired-device-pb"),
              "Unnamed device|Paired unknown · last seen unknown|Paired under a different account. It can rejoin "
              "once this computer is signed in to that account again.");
    EXPECT_TRUE(ui.shows(QStringLiteral("paired-devices-forget-all")));
    EXPECT_FALSE(ui.shows(QStringLiteral("paired-devices-error")));

    paired->resetForNewHost();
    open();
    reply(engine, "get_paired_devices", object(R"({"status":"success","devices":[]})"));
    EXPECT_TRUE(ui.shows(QStringLiteral("paired-devices-empty")));
    EXPECT_FALSE(ui.shows(QStringLiteral("paired-devices-forget-all")));
}

TEST_F(PairedDevicesSectionTest, AFailedReadShowsWhyAndRetryReadsAgain)
{
    open();
    reply(engine, "get_paired_devices", object(R"({"status":"error","error":"guest_forbidden","message":"hosts only"})"));
    EXPECT_FALSE(ui.shows(QStringLiteral("paired-devices-loading")));
    EXPECT_EQ(textOf("paired-devices-error"), "Couldn't read the paired devices. Try again.");
    EXPECT_EQ(ui.findAs<FailureDetails>(QStringLiteral("paired-devices-error-details"))->details(),
              "code: guest_forbidden\nhosts only");
    ui.click(ui.find(QStringLiteral("paired-devices-retry")));
    // Requests add up while the connection lasts: the failed read and the retry make 2.
    EXPECT_EQ(sent("get_paired_devices"), 2u);
    // This has to come before the next reply, while the retry is still waiting for its answer.
    EXPECT_FALSE(ui.find(QStringLiteral("paired-devices-retry"))->isEnabled()) << "busy";
    reply(engine, "get_paired_devices", twoDevices());
    EXPECT_FALSE(ui.shows(QStringLiteral("paired-devices-error")));
    EXPECT_TRUE(ui.shows(QStringLiteral("paired-device-pa")));
}

TEST_F(PairedDevicesSectionTest, ForgetAllAsksThenSaysHowManyWentOrWhyNot)
{
    // `key` is the expected key of the bar message, and it also tells the loop below whether a
    // second read has to be answered.
    const struct Case
    {
        const char *name;
        const char *revokeAnswer;
        const char *bar;
        const char *key;
    } cases[] = {
        {"one", R"({"status":"success","revoked":1})", "Forgot 1 paired device.", "paired-devices-forget-done"},
        {"none by count", R"({"status":"success","revoked":0})", "Forgot 0 paired devices.",
         "paired-devices-forget-done"},
        {"no count", R"({"status":"success"})", "Forgot all paired devices.", "paired-devices-forget-done"},
        {"refused", R"({"status":"error","error":"nope"})", "Couldn't forget the paired devices. Try again.",
         "paired-devices-forget-error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        paired->resetForNewHost();
        open();
        reply(engine, "get_paired_devices", twoDevices());
        // The cases run on one connection, so the count carries over from case to case and is
        // compared with this starting value instead of a fixed number.
        const std::size_t revokes = sent("revoke_pairings");
        ui.click(ui.find(QStringLiteral("paired-devices-forget-all")));
        QDialog *question = dialog("paired-devices-forget-dialog");
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->windowTitle(), "Forget paired devices?");
        auto bodyHas = [question](const char *text) {
            for (QLabel *label : question->findChildren<QLabel *>())
                if (label->text().contains(QString::fromUtf8(text)))
                    return true;
            return false;
        };
        // The 2 includes the stale device pb, so stale pairings are counted among those to be
        // forgotten.
        EXPECT_TRUE(bodyHas("This computer will stop recognizing the 2 devices below."));
        answer(question, "paired-devices-forget-cancel");
        EXPECT_EQ(sent("revoke_pairings"), revokes);

        ui.click(ui.find(QStringLiteral("paired-devices-forget-all")));
        // The dialog is looked up again because the one in `question` was already answered with
        // cancel.
        answer(dialog("paired-devices-forget-dialog"), "paired-devices-forget-confirm");
        ASSERT_EQ(sent("revoke_pairings"), revokes + 1);
        reply(engine, "revoke_pairings", object(c.revokeAnswer));
        // After a successful revoke the list is read again, and the bar is checked once that read
        // is answered. A refused revoke goes straight to its error message.
        if (std::string_view(c.key) == "paired-devices-forget-done")
            reply(engine, "get_paired_devices", object(R"({"status":"success","devices":[]})"));
        EXPECT_EQ(barText(), QString::fromUtf8(c.bar));
        EXPECT_EQ(barKey(), QString::fromUtf8(c.key));
    }
}

TEST_F(PairedDevicesSectionTest, OneDeviceIsAskedAboutInTheSingular)
{
    open();
    reply(engine, "get_paired_devices",
          object(R"({"status":"success","devices":[{"pairing_id":"only","device_guid":"abc","stale":false}]})"));
    ui.click(ui.find(QStringLiteral("paired-devices-forget-all")));
    QDialog *question = dialog("paired-devices-forget-dialog");
    ASSERT_NE(question, nullptr);
    bool singular = false;
    // Matching the start of the label leaves room for further sentences after it.
    for (QLabel *label : question->findChildren<QLabel *>())
        singular = singular || label->text().startsWith("This computer will stop recognizing the device below.");
    EXPECT_TRUE(singular);
    answer(question, "paired-devices-forget-cancel");
}

TEST_F(PairedDevicesSectionTest, AForgetWhoseReReadFailsSaysTheReadFailed)
{
    open();
    reply(engine, "get_paired_devices", twoDevices());
    ui.click(ui.find(QStringLiteral("paired-devices-forget-all")));
    answer(dialog("paired-devices-forget-dialog"), "paired-devices-forget-confirm");
    reply(engine, "revoke_pairings", object(R"({"status":"success","revoked":2})"));
    // The status says success, but the entry has no stale flag, which the devices in the replies
    // that load do carry. The whole read counts as failed.
    reply(engine, "get_paired_devices", object(R"({"status":"success","devices":[{"pairing_id":"x"}]})"));
    EXPECT_EQ(barText(), "Couldn't read the paired devices. Try again.");
    // The revoke itself succeeded with 2, yet the bar carries the error key, because the failed
    // read takes the place of "Forgot 2 paired devices."
    EXPECT_EQ(barKey(), "paired-devices-forget-error");
    EXPECT_EQ(textOf("paired-devices-error"), "Couldn't read the paired devices. Try again.");
    EXPECT_TRUE(ui.shows(QStringLiteral("paired-device-pa"))) << "the list stays as it was";
}

TEST_F(PairedDevicesSectionTest, AReconnectReadsAgainOnlyWhileTheListIsMissingOrFailed)
{
    open();
    reply(engine, "get_paired_devices", object(R"({"status":"error","error":"unregistered_connection"})"));
    reconnect();
    // The count starts from zero on a new connection, so 1 here is the repeated read alone, and
    // the 0 below means that no read followed the second reconnect.
    ASSERT_EQ(sent("get_paired_devices"), 1u) << "the failed read is read again on the new connection";
    reply(engine, "get_paired_devices", twoDevices());

    reconnect();
    EXPECT_EQ(sent("get_paired_devices"), 0u) << "a loaded list is not read again";
}

TEST_F(PairedDevicesSectionTest, OnAGuestConnectionItTakesNoSpaceAndSendsNothing)
{
    // The connection is made a guest one before open(), so the section never sees a host
    // connection that would let it send its first read.
    t.setGuest(true);
    auto *section = open();
    WidgetHarness::flush();
    EXPECT_FALSE(section->isVisible());
    EXPECT_EQ(sent("get_paired_devices"), 0u);
}
