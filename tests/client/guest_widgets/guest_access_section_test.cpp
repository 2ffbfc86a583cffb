/*
 * Tests the guest access section against a fake engine: the section sends requests over the link,
 * and the test answers them by name with JSON. The checks then read widgets by key, decoded QR
 * codes, sent frames and saved values. A request stays open until the test replies, which leaves
 * room to check the loading and busy states in between. The access store, the preferences and the
 * secrets belong to the fixture and outlast a section, so a second open() in one test starts from
 * what the first left behind unless the test resets it.
 */
#include "host_section_fixture.h"

#include "models/guest/join_link.h"
#include "widgets/engine/morvant_dock_handler.h"
#include "widgets/failures/failure_details.h"
#include "widgets/guests/guest_access_section.h"
#include "widgets/guests/guest_card.h"
#include "widgets/guests/payload_qr.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The usual answer: guests allowed and no all_host flag. Its "sec-1" and "inst-1" come back in the
// checks that compare a decoded join code with buildJoinPayload().
const char *kState = R"({"status":"success","guests_allowed":true,"join_secret":"sec-1","host_install_id":"inst-1"})";

class GuestAccessSectionTest : public HostSectionTest
{
protected:
    // The context only borrows pointers to fixture objects, so these have to outlive the section
    // built from it. The Wi-Fi details are fetched through a callback, which runs when the user
    // asks for them and not when the section is made.
    GuestAccessSectionContext context()
    {
        GuestAccessSectionContext c;
        c.store = access.get();
        c.mixStore = &t.mixStore();
        c.hostScope = &t.hostScope();
        c.wifi = &wifi;
        c.wifiQrPayloads = [this] { return link.getWifiQrPayloads(); };
        return c;
    }
    /// The section, shown; its first read is answered with `state` unless that is empty.
    GuestAccessSection *open(bool collapsible, const char *state = kState, int width = 700)
    {
        auto *s = new GuestAccessSection(context(), collapsible);
        showPart(s, width);
        // Applies the layout at once, so the arrangement for this width is settled before a test
        // measures positions.
        s->layout()->activate();
        // Null and "" both skip the reply. Tests use "" to look at the section while its first
        // read is open, or when no read is expected at all.
        if (state && *state)
            reply(engine, "get_guest_access_state", object(state));
        return s;
    }
    void openWifi()
    {
        // The toggle would close a part that is already open, so it is pressed only when the name
        // field is not showing. That makes the helper harmless to call twice.
        if (!ui.shows(QStringLiteral("guest-wifi-ssid-field")))
            ui.click(ui.find(QStringLiteral("guest-wifi-toggle")));
    }
    void type(const char *key, const QString &text)
    {
        // A failed ASSERT returns from this helper only; the calling test goes on.
        auto *field = ui.findAs<QLineEdit>(QString::fromLatin1(key));
        ASSERT_NE(field, nullptr);
        // Taking the focus also ends the editing of the field that had it, and the section saves
        // on that. Real key presses are used instead of setText() so that the section sees them
        // one by one, and they add to the text already in the field.
        field->setFocus();
        QTest::keyClicks(field, text);
        WidgetHarness::flush();
    }
    [[nodiscard]] bool toggleOn() const { return ui.findAs<QCheckBox>(QStringLiteral("guest-access-toggle"))->isChecked(); }

    // Shared by the sections a test opens, so a later one finds what an earlier one saved. The
    // base class's prefs and secrets are built before it, which its initializer needs.
    GuestWifiCredentials wifi{prefs, &secrets};
};

} // namespace

TEST_F(GuestAccessSectionTest, TheClosedSectionSaysWhereGuestsStandAndTheHeaderOpensIt)
{
    // The refused read has to stay last, because the checks after the loop open the section in the
    // state this case leaves behind.
    const struct Case
    {
        const char *name;
        const char *answer;
        const char *line;
    } cases[] = {
        {"allowed", kState, "Guests can join. Open this for the join code."},
        {"not allowed", R"({"status":"success","guests_allowed":false,"join_secret":"s","host_install_id":"i"})",
         "Guests can't join right now."},
        {"every device a host",
         R"({"status":"success","guests_allowed":true,"join_secret":"s","host_install_id":"i","all_host":true})",
         "Anyone on this Wi-Fi can join and control the mix."},
        {"read refused", R"({"status":"error","error":"busy_thing","message":"nope"})",
         "Couldn't read the guest settings. Try again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The store outlasts the section, so without this the previous case's answer would still
        // be there and the loading line would not show.
        access->resetForNewHost();
        open(true, "");
        EXPECT_EQ(textOf("guest-access-collapsed-line"), "Loading guest settings…");
        EXPECT_FALSE(ui.shows(QStringLiteral("guest-access-toggle")));
        reply(engine, "get_guest_access_state", object(c.answer));
        EXPECT_EQ(textOf("guest-access-collapsed-line"), QString::fromUtf8(c.line));
    }
    // The store now holds the failed read of the last case. Opening the section therefore swaps
    // the one-line status for the error and leaves the summary out.
    auto *header = ui.findAs<QAbstractButton>(QStringLiteral("guest-access-header"));
    EXPECT_FALSE(header->isChecked());
    ui.click(header);
    EXPECT_TRUE(header->isChecked());
    EXPECT_FALSE(ui.shows(QStringLiteral("guest-access-collapsed-line")));
    EXPECT_TRUE(ui.shows(QStringLiteral("guest-access-error")));
    EXPECT_FALSE(ui.shows(QStringLiteral("guest-access-summary"))) << "a failed read has no summary";
}

TEST_F(GuestAccessSectionTest, TheJoinCodeCarriesTheLinkAndSitsBesideItsTextOnlyWhenWide)
{
    // The layout switches between 439 and 440 pixels, so the test stands on both sides of that
    // edge: 439 stacks the code and its buttons, 440 puts them side by side.
    open(false, kState, 439);
    auto *qr = ui.findAs<PayloadQr>(QStringLiteral("guest-join-qr"));
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->side(), 132);
    const auto found = decoded("guest-join-qr");
    ASSERT_EQ(found.size(), 1u);
    // The payload is read back from the drawn code, so this covers the drawing as well as the link
    // built from the host's answer.
    EXPECT_EQ(QString::fromStdString(found.front()),
              buildJoinPayload(QStringLiteral("inst-1"), QStringLiteral("sec-1")));
    QWidget *print = ui.find(QStringLiteral("guest-printable-card-button"));
    // Both positions are mapped to the window, since the two widgets may have different parents.
    // With the code at y = 100 and 132 high, the button counts as below from y = 232 on. The
    // lambda measures anew at each call, so it also holds after a resize.
    const auto below = [&] { return print->mapTo(ui.window(), QPoint()).y() >= qr->mapTo(ui.window(), QPoint()).y() + qr->height(); };
    EXPECT_TRUE(below()) << "narrow: the buttons come last";

    ui.resize(QSize(440, 900));
    EXPECT_FALSE(below()) << "wide: the buttons stand beside the code";
    EXPECT_GT(print->mapTo(ui.window(), QPoint()).x(), qr->mapTo(ui.window(), QPoint()).x() + qr->width());

    // Without a join code there is nothing to stand beside.
    access->resetForNewHost();
    WidgetHarness::flush();
    // Resizing to a wide size with the code gone makes the section lay itself out again, and that
    // must not bring the code or its instructions back.
    ui.resize(QSize(500, 900));
    EXPECT_FALSE(ui.shows(QStringLiteral("guest-join-qr")));
    EXPECT_FALSE(print->isEnabled());
    EXPECT_FALSE(ui.find(QStringLiteral("join-instructions"))->isVisible());
}

TEST_F(GuestAccessSectionTest, AHostArrivalReadsAgain)
{
    open(false);
    EXPECT_EQ(sent("get_guest_access_state"), 1u);
    EXPECT_TRUE(access->loaded());
    const auto other = parseHostAddress(QStringLiteral("other.lan"));
    link.connectVia(*other.address);
    // The new host means a new connection, so the test has to point engine at it. Otherwise
    // replies would go to the old one, and the count of 1 below would still be the old
    // connection's read.
    engine = net.latest();
    engine->completeHandshake();
    WidgetHarness::flush();
    EXPECT_EQ(sent("get_guest_access_state"), 1u) << "the new connection's first read";
    reply(engine, "get_guest_access_state",
          object(R"({"status":"success","guests_allowed":false,"join_secret":"sec-2","host_install_id":"inst-2"})"));
    EXPECT_EQ(textOf("guest-access-summary"), "Guests can't join right now.");
}

TEST_F(GuestAccessSectionTest, UseCurrentWifiFillsAndSavesOrSaysWhyNot)
{
    // The order matters: the available case saves a network name, and a section opened later
    // starts from the saved name. Run earlier, it would fill the field in the two failing cases,
    // which expect it empty. A null error or reason means that the message or the details stay
    // hidden.
    const struct Case
    {
        const char *name;
        const char *answer;
        const char *ssid;
        const char *error;
        const char *reason;
    } cases[] = {
        {"refused", R"({"status":"error","error":"nope"})", "",
         "Couldn't read this computer's Wi-Fi details. Enter the network name and password instead.", nullptr},
        {"unavailable", R"({"status":"success","wifi":{"available":false,"reason":"no wireless interface"}})", "",
         "This computer can't share its Wi-Fi details. Enter the network name and password instead.",
         "no wireless interface"},
        {"available", R"({"status":"success","wifi":{"available":true,"ssid":"Venue Net","password":"pw;1"}})",
         "Venue Net", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(false);
        openWifi();
        ui.click(ui.find(QStringLiteral("guest-wifi-autofill")));
        EXPECT_FALSE(ui.find(QStringLiteral("guest-wifi-autofill"))->isEnabled()) << "disabled while it asks";
        reply(engine, "get_wifi_qr_payloads", object(c.answer));
        EXPECT_TRUE(ui.find(QStringLiteral("guest-wifi-autofill"))->isEnabled());
        EXPECT_EQ(ui.findAs<QLineEdit>(QStringLiteral("guest-wifi-ssid-field"))->text(), QString::fromUtf8(c.ssid));
        EXPECT_EQ(ui.shows(QStringLiteral("guest-wifi-autofill-error")), c.error != nullptr);
        if (c.error) {
            EXPECT_EQ(textOf("guest-wifi-autofill-error"), QString::fromUtf8(c.error));
        }
        auto *details = ui.findAs<FailureDetails>(QStringLiteral("guest-wifi-autofill-details"));
        // A plain refusal shows its message without details. Only the answer that gives a reason
        // shows one, in the host's own words, and it is also logged.
        EXPECT_EQ(details->isVisible(), c.reason != nullptr);
        if (c.reason) {
            EXPECT_EQ(details->details(), QString::fromUtf8(c.reason));
            EXPECT_TRUE(logged("guest-access", "wifi autofill unavailable"));
        }
    }
    // The available case saved both fields: the password only in the secure store.
    EXPECT_EQ(secrets.entries.at(GuestWifiCredentials::kPasswordName), QStringLiteral("pw;1"));
    EXPECT_TRUE(prefsFile().contains("Venue Net"));
    EXPECT_FALSE(prefsFile().contains("pw;1"));
}

TEST_F(GuestAccessSectionTest, TheWifiCodeFollowsEachKeystrokeAndIsSavedWhenEditingEnds)
{
    open(false);
    openWifi();
    EXPECT_FALSE(ui.shows(QStringLiteral("guest-wifi-qr")));
    type("guest-wifi-ssid-field", QStringLiteral("   "));
    EXPECT_FALSE(ui.shows(QStringLiteral("guest-wifi-qr"))) << "a name of spaces makes no code";
    type("guest-wifi-ssid-field", QStringLiteral("Cafe;1"));
    // The field now holds "   Cafe;1", and the code carries the trimmed name. The semicolon
    // separates fields in a Wi-Fi code, so the name's own one is escaped with a backslash, written
    // twice here for C++. With no password the type is nopass.
    ASSERT_EQ(decoded("guest-wifi-qr"), std::vector<std::string>{"WIFI:T:nopass;S:Cafe\\;1;P:;;"});
    EXPECT_EQ(textOf("join-instructions-wifi"), "Join the Wi-Fi network Cafe;1.");
    EXPECT_TRUE(secrets.entries.empty()) << "typing alone saves nothing";
    EXPECT_FALSE(prefs.containsKey(GuestWifiCredentials::kSsidKey));
    // Moving on to the password finishes the name: both are saved.
    type("guest-wifi-password-field", QStringLiteral("s3:cret"));
    EXPECT_EQ(prefs.getString(GuestWifiCredentials::kSsidKey), QStringLiteral("Cafe;1"));
    // A password turns the type into WPA, and its colon is escaped like the semicolon in the name.
    EXPECT_EQ(decoded("guest-wifi-qr"), std::vector<std::string>{"WIFI:T:WPA;S:Cafe\\;1;P:s3\\:cret;;"});

    // Return ends the editing of the password, and only then is it written to the secrets. The
    // preferences file must not contain it.
    QTest::keyClick(ui.find(QStringLiteral("guest-wifi-password-field")), Qt::Key_Return);
    WidgetHarness::flush();
    EXPECT_EQ(secrets.entries.at(GuestWifiCredentials::kPasswordName), QStringLiteral("s3:cret"));
    EXPECT_FALSE(prefsFile().contains("s3:cret"));

    // A section made later starts from what was saved.
    open(false);
    openWifi();
    EXPECT_EQ(ui.findAs<QLineEdit>(QStringLiteral("guest-wifi-ssid-field"))->text(), QStringLiteral("Cafe;1"));
    EXPECT_EQ(ui.findAs<QLineEdit>(QStringLiteral("guest-wifi-password-field"))->text(), QStringLiteral("s3:cret"));
}

TEST_F(GuestAccessSectionTest, APasswordThatCouldNotBeKeptIsToldAndTheNoteGoesOnceItIsKept)
{
    secrets.failing = true;
    open(false);
    openWifi();
    type("guest-wifi-ssid-field", QStringLiteral("HomeNet"));
    type("guest-wifi-password-field", QStringLiteral("hunter22"));
    EXPECT_FALSE(ui.shows(QStringLiteral("guest-wifi-password-unsaved"))) << "nothing was saved yet";
    QTest::keyClick(ui.find(QStringLiteral("guest-wifi-password-field")), Qt::Key_Return);
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("guest-wifi-password-unsaved")));

    secrets.failing = false;
    // The text has not changed since the failed attempt, so this checks that a second Return
    // really tries to save again and that success takes the note away.
    QTest::keyClick(ui.find(QStringLiteral("guest-wifi-password-field")), Qt::Key_Return);
    WidgetHarness::flush();
    EXPECT_FALSE(ui.shows(QStringLiteral("guest-wifi-password-unsaved")));
    EXPECT_EQ(secrets.entries.at(GuestWifiCredentials::kPasswordName), QStringLiteral("hunter22"));
}

TEST_F(GuestAccessSectionTest, APasswordThatCouldNotBeReadMakesNoOpenCodeAndIsNotOverwritten)
{
    // Sets up what an earlier run would have saved, then makes the secrets fail before the section
    // is built. Its first look finds the name but not the password.
    prefs.setString(GuestWifiCredentials::kSsidKey, QStringLiteral("HomeNet"));
    secrets.entries[GuestWifiCredentials::kPasswordName] = QStringLiteral("hunter22");
    secrets.failing = true;
    open(false);
    openWifi();
    EXPECT_EQ(ui.findAs<QLineEdit>(QStringLiteral("guest-wifi-ssid-field"))->text(), QStringLiteral("HomeNet"));
    EXPECT_TRUE(ui.shows(QStringLiteral("guest-wifi-password-unread")));
    EXPECT_FALSE(ui.shows(QStringLiteral("guest-wifi-qr"))) << "an open network's code for a network with a password";

    // The keyring works again; a renamed network is saved, the password it could not read stays as it was.
    secrets.failing = false;
    // Typing adds to the name already filled in, giving "HomeNet 5G". The password field is still
    // empty at this point, and saving that emptiness would wipe out the stored password.
    type("guest-wifi-ssid-field", QStringLiteral(" 5G"));
    QTest::keyClick(ui.find(QStringLiteral("guest-wifi-ssid-field")), Qt::Key_Return);
    WidgetHarness::flush();
    EXPECT_EQ(prefs.getString(GuestWifiCredentials::kSsidKey), QStringLiteral("HomeNet 5G"));
    EXPECT_EQ(secrets.entries.at(GuestWifiCredentials::kPasswordName), QStringLiteral("hunter22"));
    // Working secrets are not enough for a code: this section still does not know the password,
    // and the only code it could draw would be the one for an open network.
    EXPECT_FALSE(ui.shows(QStringLiteral("guest-wifi-qr")));

    // Typing a password settles the question, so the note goes and the code can be drawn, now as
    // WPA with the new name.
    type("guest-wifi-password-field", QStringLiteral("hunter22"));
    EXPECT_FALSE(ui.shows(QStringLiteral("guest-wifi-password-unread")));
    EXPECT_EQ(decoded("guest-wifi-qr"), std::vector<std::string>{"WIFI:T:WPA;S:HomeNet 5G;P:hunter22;;"});
}

TEST_F(GuestAccessSectionTest, AnOpenNetworkHasNoPasswordToLose)
{
    secrets.failing = true;
    open(false);
    openWifi();
    type("guest-wifi-ssid-field", QStringLiteral("Cafe"));
    QTest::keyClick(ui.find(QStringLiteral("guest-wifi-ssid-field")), Qt::Key_Return);
    WidgetHarness::flush();
    EXPECT_FALSE(ui.shows(QStringLiteral("guest-wifi-password-unsaved")));

    // Made again later (the app restarted), with the keyring still failing: the open network's code.
    open(false);
    openWifi();
    // The secrets fail here just as in the unread case above, yet the section must still tell
    // "there is no password" from "the password could not be read". Only the first may produce the
    // nopass code.
    EXPECT_FALSE(ui.shows(QStringLiteral("guest-wifi-password-unread")));
    EXPECT_EQ(decoded("guest-wifi-qr"), std::vector<std::string>{"WIFI:T:nopass;S:Cafe;P:;;"});
}

TEST_F(GuestAccessSectionTest, EveryConfirmationOffersCancelFirst)
{
    const struct Case
    {
        const char *button;
        const char *dialog;
        const char *cancel;
        const char *confirm;
    } cases[] = {
        {"guest-regen-button", "guest-regen-dialog", "guest-regen-cancel", "guest-regen-confirm"},
        {"guest-access-toggle", "guest-toggle-off-dialog", "guest-toggle-off-cancel", "guest-toggle-off-confirm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dialog);
        // Each round starts with an empty store and no recorded frames, so the dialog depends only
        // on the state that open() brings in.
        access->resetForNewHost();
        engine->sent.clear();
        open(false);
        ui.click(ui.find(QString::fromLatin1(c.button)));
        QDialog *question = dialog(c.dialog);
        ASSERT_NE(question, nullptr);
        WidgetHarness::flush();
        auto *cancel = question->findChild<QPushButton *>(QString::fromLatin1(c.cancel));
        auto *confirm = question->findChild<QPushButton *>(QString::fromLatin1(c.confirm));
        ASSERT_TRUE(cancel && confirm);
        EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
        // First means furthest left: both buttons are measured in the dialog's own coordinates, so
        // it does not matter how they are nested.
        EXPECT_LT(cancel->mapTo(question, QPoint()).x(), confirm->mapTo(question, QPoint()).x());
        // Answering closes the question, so the next round starts without an open dialog.
        answer(question, c.cancel);
    }
}

TEST_F(GuestAccessSectionTest, TurningGuestsOffAsksFirstAndOnlyAYesSendsIt)
{
    // When every device is a host, the same switch does something else for the user, so its label,
    // the question and the confirm button are worded differently. That state also hides the button
    // for a new code and shows a notice instead.
    const struct Case
    {
        bool allHost;
        const char *title;
        const char *confirm;
        const char *label;
    } cases[] = {
        {false, "Turn off guest access?", "Turn off", "Allow guests to join"},
        {true, "Disconnect guests?", "Disconnect guests", "Keep guests connected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        access->resetForNewHost();
        engine->sent.clear();
        open(false, c.allHost ? R"({"status":"success","guests_allowed":true,"join_secret":"s","host_install_id":"i","all_host":true})"
                              : kState);
        EXPECT_EQ(textOf("guest-access-toggle-label"), QString::fromUtf8(c.label));
        EXPECT_EQ(ui.shows(QStringLiteral("guest-regen-button")), !c.allHost);
        EXPECT_EQ(ui.shows(QStringLiteral("guest-access-all-host-notice")), c.allHost);
        ui.click(ui.find(QStringLiteral("guest-access-toggle")));
        QDialog *question = dialog("guest-toggle-off-dialog");
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(question->findChild<QPushButton *>(QStringLiteral("guest-toggle-off-confirm"))->text(),
                  QString::fromUtf8(c.confirm));
        // The click must not flip the box by itself. It follows the store, which stays on until
        // the host has confirmed the change, so a cancel has nothing to undo.
        EXPECT_TRUE(toggleOn()) << "the switch shows the store while it asks";
        answer(question, "guest-toggle-off-cancel");
        EXPECT_EQ(sent("set_guests_allowed"), 0u);
        EXPECT_TRUE(toggleOn());

        ui.click(ui.find(QStringLiteral("guest-access-toggle")));
        answer(dialog("guest-toggle-off-dialog"), "guest-toggle-off-confirm");
        // The count is asserted before back() is used on the frames, because back() on an empty
        // list is undefined.
        ASSERT_EQ(sent("set_guests_allowed"), 1u);
        EXPECT_EQ(engine->sentFrames("set_guests_allowed").back().at("allowed"), json::value(false));
    }
}

TEST_F(GuestAccessSectionTest, TheDisconnectedCountStaysUntilTheNextAnswerAndTurningOnAsksNothing)
{
    open(false);
    ui.click(ui.find(QStringLiteral("guest-access-toggle")));
    answer(dialog("guest-toggle-off-dialog"), "guest-toggle-off-confirm");
    EXPECT_FALSE(ui.find(QStringLiteral("guest-access-toggle"))->isEnabled()) << "busy";
    // Zero is a count like the others and gets its own sentence. The empty join_secret must not
    // replace the known one, so the join code can still be decoded afterwards.
    reply(engine, "set_guests_allowed",
          object(R"({"status":"success","guests_allowed":false,"join_secret":"","host_install_id":"inst-1","disconnected_guests":0})"));
    EXPECT_EQ(textOf("guest-access-disconnected"), "No guests were connected.");
    EXPECT_FALSE(toggleOn());
    EXPECT_EQ(decoded("guest-join-qr").size(), 1u) << "an empty secret keeps the previous one";

    // Turning guests on cuts nobody off, so the request goes straight out as the second frame,
    // with no dialog in between.
    ui.click(ui.find(QStringLiteral("guest-access-toggle")));
    EXPECT_EQ(dialog("guest-toggle-off-dialog"), nullptr);
    ASSERT_EQ(sent("set_guests_allowed"), 2u);
    EXPECT_EQ(engine->sentFrames("set_guests_allowed").back().at("allowed"), json::value(true));
    // This answer has no disconnected_guests, so the line from the previous change goes.
    reply(engine, "set_guests_allowed", object(kState));
    EXPECT_FALSE(ui.shows(QStringLiteral("guest-access-disconnected")));
    EXPECT_TRUE(toggleOn());
}

TEST_F(GuestAccessSectionTest, ANewCodeIsMadeOnlyOnAYesWhileTheSectionStillExists)
{
    GuestAccessSection *section = open(false);
    ui.click(ui.find(QStringLiteral("guest-regen-button")));
    answer(dialog("guest-regen-dialog"), "guest-regen-cancel");
    EXPECT_EQ(sent("regen_join_secret"), 0u);

    ui.click(ui.find(QStringLiteral("guest-regen-button")));
    // The dialog may go together with the section deleted next, and the QPointer turns null if it
    // does.
    QPointer<QDialog> question = dialog("guest-regen-dialog");
    delete section;
    WidgetHarness::flush();
    answer(question, "guest-regen-confirm");
    EXPECT_EQ(sent("regen_join_secret"), 0u) << "the section went before the answer";

    open(false, "");
    reply(engine, "get_guest_access_state", object(kState));
    ui.click(ui.find(QStringLiteral("guest-regen-button")));
    answer(dialog("guest-regen-dialog"), "guest-regen-confirm");
    // The answer brings both the new secret and the number of guests cut off: the join code has to
    // change from "sec-1" to "sec-9", and the count of 2 takes the plural sentence.
    reply(engine, "regen_join_secret",
          object(R"({"status":"success","guests_allowed":true,"join_secret":"sec-9","host_install_id":"inst-1","disconnected_guests":2})"));
    EXPECT_EQ(textOf("guest-access-disconnected"), "2 guests were disconnected.");
    EXPECT_EQ(QString::fromStdString(decoded("guest-join-qr").at(0)),
              buildJoinPayload(QStringLiteral("inst-1"), QStringLiteral("sec-9")));
}

TEST_F(GuestAccessSectionTest, AnAnswerWithoutTheStateIsAFailureWithDetails)
{
    // The status is success but guests_allowed is missing. The section treats that as a failed
    // read, with the same line as a refusal, and only the details tell the two apart. Without a
    // known state there is no code to renew, so that button is disabled.
    open(false, R"({"status":"success","join_secret":"s","host_install_id":"i"})");
    EXPECT_EQ(textOf("guest-access-error"), "Couldn't read the guest settings. Try again.");
    auto *details = ui.findAs<FailureDetails>(QStringLiteral("guest-access-error-details"));
    EXPECT_TRUE(details->isVisible());
    EXPECT_EQ(details->details(), "The host answered without its guest-access state.");
    EXPECT_FALSE(ui.find(QStringLiteral("guest-regen-button"))->isEnabled());
}

TEST_F(GuestAccessSectionTest, OnAGuestConnectionItTakesNoSpaceAndSendsNothing)
{
    // Set before the section is made, so that even its first read is held back. The "" fits this:
    // there is no request to answer.
    t.setGuest(true);
    auto *section = open(false, "");
    WidgetHarness::flush();
    EXPECT_FALSE(section->isVisible());
    EXPECT_EQ(sent("get_guest_access_state"), 0u);
    // The same section comes back when the connection stops being a guest one, so it follows the
    // role while it lives and does not read it just once.
    t.setGuest(false);
    WidgetHarness::flush();
    EXPECT_TRUE(section->isVisible());
}

TEST_F(GuestAccessSectionTest, PrintCardOpensTheCardWithTheValuesOfThatMoment)
{
    open(false);
    openWifi();
    // No Return follows, so the card is opened in the middle of editing. It must take the name as
    // it stands in the field, trimmed from " Venue " to "Venue".
    type("guest-wifi-ssid-field", QStringLiteral(" Venue "));
    ui.click(ui.find(QStringLiteral("guest-printable-card-button")));
    auto *card = qobject_cast<GuestCardPage *>(navigator->topPage());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(decoded("guest-card-join-qr").at(0), buildJoinPayload(QStringLiteral("inst-1"), QStringLiteral("sec-1")).toStdString());
    EXPECT_EQ(decoded("guest-card-wifi-qr").at(0), "WIFI:T:nopass;S:Venue;P:;;");
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("join-instructions-wifi"))->text(),
              "Join the Wi-Fi network Venue.");
    ui.click(ui.find(QStringLiteral("guest-card-close"), card));
    // The card may already be deleted here, so its pointer is only compared and not used.
    EXPECT_NE(navigator->topPage(), card);
}

TEST_F(GuestAccessSectionTest, TheInviteDialogHoldsTheOpenSectionAndItsCardClosesTheDialogFirst)
{
    // An empty widget takes the section's usual place, so the section found below can only be the
    // one in the dialog.
    showPart(new QWidget);
    // The builder gets the holder as parent, which makes the section part of the dialog and ties
    // its life to it.
    QPointer<QDialog> invite = showDockInviteDialog(
        navigator, [this](QWidget *holder) { return new GuestAccessSection(context(), false, holder); });
    WidgetHarness::flush();
    reply(engine, "get_guest_access_state", object(kState));
    ASSERT_NE(invite->findChild<GuestAccessSection *>(), nullptr);
    EXPECT_EQ(invite->findChild<QWidget *>(QStringLiteral("guest-access-header")), nullptr) << "not collapsible";
    auto *print = invite->findChild<QPushButton *>(QStringLiteral("guest-printable-card-button"));
    ASSERT_NE(print, nullptr);
    print->click();
    WidgetHarness::flush();
    // The card is a page and the invite a popup above the pages, so the dialog has to go or it
    // would cover the card. The null QPointer shows that it was destroyed and not merely hidden,
    // and the print button went with it.
    EXPECT_TRUE(qobject_cast<GuestCardPage *>(navigator->topPage()));
    EXPECT_FALSE(navigator->hasPopups());
    EXPECT_TRUE(invite.isNull());
}
