// Gallery renders of the host's guest parts: the guest-access section, the paired devices and the
// printable guest card, wide and narrow.

#include "host_section_fixture.h"

#include "client/gallery/gallery_support.h"
#include "models/guest/join_link.h"
#include "models/guest/wifi_qr_payload.h"
#include "widgets/guests/guest_access_section.h"
#include "widgets/guests/guest_card.h"
#include "widgets/guests/paired_devices_section.h"

#include <QLineEdit>
#include <QTest>

namespace {

// The name becomes the suffix of the image names, so the two widths of one state do not overwrite
// each other.
const std::pair<const char *, int> kWidths[] = {{"wide", 720}, {"narrow", 400}};
const char *kState = R"({"status":"success","guests_allowed":true,"join_secret":"sec-1","host_install_id":"8c1f0a2e-77d4"})";

// Adds the theme and the section builders on top of the host fixture, whose fake connection lets a
// test choose the exact answer behind a picture.
class HostSectionsGallery : public HostSectionTest
{
protected:
    AppThemeScope theme;

    /// The part in a window `width` across.
    void showAt(QWidget *part, int width, int height = 900)
    {
        // The flush lets the new window settle before a reply is sent or a picture is taken.
        showPart(part, width, height);
        WidgetHarness::flush();
    }
    // Builds a fresh section in a fresh window and answers its first read with the given JSON. A
    // null state leaves the read unanswered. The returned pointer belongs to the shown window, so
    // it should not be kept across another call.
    GuestAccessSection *section(bool collapsible, const char *state, int width)
    {
        // Forgets the previous state first; otherwise the new section would start with the answer
        // of the picture before it.
        access->resetForNewHost();
        GuestAccessSectionContext c;
        c.store = access.get();
        c.mixStore = &t.mixStore();
        c.wifi = &wifi;
        // Goes through the link, so autofill reaches the fake engine and the test can script the
        // answer.
        c.wifiQrPayloads = [this] { return link.getWifiQrPayloads(); };
        auto *s = new GuestAccessSection(c, collapsible);
        showAt(s, width);
        if (state)
            reply(engine, "get_guest_access_state", object(state));
        return s;
    }

    // Built on the preferences and the secret store of the fixture's base, which exist before this
    // member does. That is why setting the failing flag on secrets reaches the section.
    GuestWifiCredentials wifi{prefs, &secrets};
};

} // namespace

TEST_F(HostSectionsGallery, GuestAccessSection)
{
    // One pass covers all states for one width, and each call to section() starts over, so the
    // pictures do not depend on their order except in the password part at the end.
    for (const auto &[sizeName, width] : kWidths) {
        const QString suffix = QString::fromUtf8(sizeName);
        section(true, kState, width);
        render(ui.window(), QStringLiteral("guest-access-collapsed-") + suffix);
        section(false, kState, width);
        render(ui.window(), QStringLiteral("guest-access-open-") + suffix);
        section(false,
                R"({"status":"success","guests_allowed":true,"join_secret":"s","host_install_id":"i","all_host":true})",
                width);
        render(ui.window(), QStringLiteral("guest-access-all-host-") + suffix);
        // A refused read is pictured both collapsed and open, because the section has to report
        // the error in either form.
        section(true, R"({"status":"error","error":"guest_forbidden","message":"hosts only"})", width);
        render(ui.window(), QStringLiteral("guest-access-failed-read-collapsed-") + suffix);
        section(false, R"({"status":"error","error":"guest_forbidden","message":"hosts only"})", width);
        render(ui.window(), QStringLiteral("guest-access-failed-read-") + suffix);

        section(false, kState, width);
        ui.click(ui.find(QStringLiteral("guest-wifi-toggle")));
        ui.findAs<QLineEdit>(QStringLiteral("guest-wifi-ssid-field"))->setText(QStringLiteral("Venue Guest"));
        ui.findAs<QLineEdit>(QStringLiteral("guest-wifi-password-field"))->setText(QStringLiteral("pa55word"));
        // Autofill sends get_wifi_qr_payloads. The answer here says no wireless interface is
        // available, so the picture shows the fields together with an autofill that could not
        // help.
        ui.click(ui.find(QStringLiteral("guest-wifi-autofill")));
        reply(engine, "get_wifi_qr_payloads",
              object(R"({"status":"success","wifi":{"available":false,"reason":"no wireless interface"}})"));
        render(ui.window(), QStringLiteral("guest-access-wifi-fields-") + suffix);

        // The two notes under the password: one the keyring could not keep, one it could not read.
        secrets.failing = true;
        // Return commits the password while the secret store is failing, which brings up the note
        // that it was not kept. The ASSERT stops the run before a picture without the note could
        // be rendered.
        QTest::keyClick(ui.find(QStringLiteral("guest-wifi-password-field")), Qt::Key_Return);
        WidgetHarness::flush();
        ASSERT_TRUE(ui.shows(QStringLiteral("guest-wifi-password-unsaved")));
        render(ui.window(), QStringLiteral("guest-access-wifi-password-unsaved-") + suffix);
        // Rebuilt while the secret store still fails, so this time reading the password goes wrong
        // and the other note appears. The flag is cleared afterwards, or the second width would
        // begin with a broken store.
        section(false, kState, width);
        ui.click(ui.find(QStringLiteral("guest-wifi-toggle")));
        WidgetHarness::flush();
        ASSERT_TRUE(ui.shows(QStringLiteral("guest-wifi-password-unread")));
        render(ui.window(), QStringLiteral("guest-access-wifi-password-unread-") + suffix);
        secrets.failing = false;
    }
}

TEST_F(HostSectionsGallery, PairedDevicesSection)
{
    // Writes a time lying the given span before the test clock, as ISO text in UTC. Measuring from
    // that clock and not from the wall clock keeps the ages in the picture the same from run to
    // run.
    const auto iso = [this](std::chrono::seconds ago) {
        const auto at =
            std::chrono::duration_cast<std::chrono::milliseconds>(t.clock().now().time_since_epoch() - ago);
        return QDateTime::fromMSecsSinceEpoch(at.count(), Qt::UTC).toString(Qt::ISODate).toStdString();
    };
    for (const auto &[sizeName, width] : kWidths) {
        const QString suffix = QString::fromUtf8(sizeName);
        // Resets the store before building the section, so each opening starts with an unanswered
        // read.
        const auto open = [&] {
            paired->resetForNewHost();
            showAt(new PairedDevicesSection(
                         PairedDevicesSectionContext{paired.get(), &t.mixStore(), nullptr, &t.clock()}),
                     width, 600);
        };
        // Rendered before any reply, this is the loading state. The rows picture then answers the
        // same pending read.
        open();
        render(ui.window(), QStringLiteral("paired-devices-loading-") + suffix);
        json::array devices;
        devices.push_back(json::object{{"pairing_id", "pa"}, {"device_guid", "1a2b3c4d-5e6f"},
                                       {"created", iso(std::chrono::hours(50))},
                                       {"last_seen", iso(std::chrono::minutes(5))}, {"stale", false}});
        // The second device differs on purpose: it has no last_seen and is stale. Its 400 hours
        // make 16 days and 16 hours, against 2 days and 2 hours for the first one.
        devices.push_back(json::object{{"pairing_id", "pb"}, {"device_guid", "77aa"},
                                       {"created", iso(std::chrono::hours(400))}, {"stale", true}});
        reply(engine, "get_paired_devices", json::object{{"status", "success"}, {"devices", devices}});
        render(ui.window(), QStringLiteral("paired-devices-rows-") + suffix);
        open();
        // A successful but empty list must look different from the refusal rendered after it.
        reply(engine, "get_paired_devices", object(R"({"status":"success","devices":[]})"));
        render(ui.window(), QStringLiteral("paired-devices-empty-") + suffix);
        open();
        reply(engine, "get_paired_devices", object(R"({"status":"error","error":"guest_forbidden","message":"hosts only"})"));
        render(ui.window(), QStringLiteral("paired-devices-error-") + suffix);
    }
}

// The card takes finished payloads and asks no store or engine, so a plain harness is enough here.
TEST(GuestCardGallery, WithAndWithoutWifi)
{
    AppThemeScope theme;
    const QString join = buildJoinPayload(QStringLiteral("8c1f0a2e-77d4"), QStringLiteral("sec-1"));
    const QString wifi = encodeWifiQrPayload(WifiAuthType::Wpa, QStringLiteral("pa55word"), QStringLiteral("Venue Guest"));
    // Height varies as well as width: 1280 by 720 is a landscape window, 420 by 760 a portrait
    // one, where the two codes have less room side by side.
    for (const auto &[sizeName, size] : {std::pair{"wide", QSize(1280, 720)}, std::pair{"narrow", QSize(420, 760)}}) {
        const QString suffix = QString::fromUtf8(sizeName);
        WidgetHarness ui;
        ui.show(new GuestCardPage(join, std::nullopt, QString()), size);
        render(ui.window(), QStringLiteral("guest-card-join-only-") + suffix);
        ui.show(new GuestCardPage(join, wifi, QStringLiteral("Venue Guest")), size);
        render(ui.window(), QStringLiteral("guest-card-with-wifi-") + suffix);
    }
}
