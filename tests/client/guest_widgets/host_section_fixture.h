#pragma once

#include "client/guest/guest_fakes.h"
#include "client/mix_widgets/mix_widget_fixture.h"
#include "services/engine_link/failure_copy.h"
#include "state/guest/guest_access_store.h"
#include "state/guest/guest_wifi_credentials.h"
#include "state/guest/paired_devices_store.h"
#include "support/qr_decoder.h"
#include "widgets/kit/navigator.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>

/// The host's guest stores, real, over the real link on a fake connection; the Wi-Fi fields in a
/// preference file and the in-memory secure store. A navigator holds the part under test, so a
/// pushed page has somewhere to go.
class HostSectionTest : public MixWidgetTest, protected DeviceStorage
{
protected:
    /// `transports` empty: a fake connection, connected at once; else the test connects the link.
    explicit HostSectionTest(LinkTransportFactory transports = {})
        : MixWidgetTest(transports)
    {
        const auto causeOf = [](const std::exception_ptr &failure, bool connected) {
            return causeOfFailure(failure, connected);
        };
        const auto isConnected = [this] { return link.isConnected(); };
        access = std::make_unique<GuestAccessStore>(
            t.hostScope(),
            GuestAccessCalls{[this](json::object request) { return link.sendRequest(std::move(request)); },
                             isConnected, causeOf});
        paired = std::make_unique<PairedDevicesStore>(
            t.hostScope(), PairedDevicesCalls{[this] { return link.getPairedDevices(); },
                                              [this] { return link.revokePairings(); }, isConnected, causeOf});
        t.hostScope().addSource(this, [this] {
            return std::vector<HostScopedStore *>{access.get(), paired.get()};
        });
        if (!transports)
            engine = connectLink();
    }
    ~HostSectionTest() override
    {
        delete ui.window();
        rootNavigatorKey().attach(nullptr);
        t.hostScope().removeSource(this);
    }

    /// `part` inside a navigator's home page, in a window `width` across.
    void showPart(QWidget *part, int width = 700, int height = 900)
    {
        navigator = new Navigator;
        auto *home = new QWidget;
        auto *column = new QVBoxLayout(home);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(part);
        column->addStretch(1);
        navigator->push(home);
        rootNavigatorKey().attach(navigator);
        showInWindow(navigator, QSize(width, height));
    }

    [[nodiscard]] QString textOf(const char *key) const
    {
        auto *label = ui.findAs<QLabel>(QString::fromLatin1(key));
        return label ? label->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(key));
    }
    /// The open dialog with this key, or null.
    [[nodiscard]] QDialog *dialog(const char *key) const
    {
        return ui.window() ? ui.window()->findChild<QDialog *>(QString::fromLatin1(key)) : nullptr;
    }
    /// Presses the dialog's button with this key.
    void answer(QDialog *open, const char *buttonKey)
    {
        ASSERT_NE(open, nullptr);
        auto *button = open->findChild<QAbstractButton *>(QString::fromLatin1(buttonKey));
        ASSERT_NE(button, nullptr) << buttonKey;
        button->click();
        WidgetHarness::flush();
    }
    /// The texts zbar reads from the rendered code with this key.
    [[nodiscard]] std::vector<std::string> decoded(const char *key) const
    {
        QWidget *code = ui.find(QString::fromLatin1(key));
        return code ? decodeQrImage(code->grab().toImage()) : std::vector<std::string>{};
    }
    /// The connection drops and the link's redial (5 s later) completes.
    void reconnect()
    {
        const int dials = net.dialCount();
        engine->end(1006);
        advance(ms(5000));
        ASSERT_EQ(net.dialCount(), dials + 1);
        engine = net.latest();
        engine->completeHandshake();
        WidgetHarness::flush();
    }
    [[nodiscard]] std::size_t sent(const std::string &action) const { return engine->sentFrames(action).size(); }

    std::unique_ptr<GuestAccessStore> access;
    std::unique_ptr<PairedDevicesStore> paired;
    FakeLinkTransport *engine = nullptr;
    QPointer<Navigator> navigator;
};
