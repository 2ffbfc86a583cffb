#pragma once

#include "kit/json.h"
#include "models/connection_class.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

struct AppStores;
class FailureDetails;
class GuestAccessStore;
class GuestWifiCredentials;
class HostScope;
class JoinInstructions;
class MixStore;
class Navigator;
class PayloadQr;
class QAbstractButton;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class WebSocketService;

/// What the guest-access section reads and calls. Any member may be null or empty: without the store
/// or the mix store (the connection class) the section shows nothing.
struct GuestAccessSectionContext
{
    GuestAccessStore *store = nullptr;
    MixStore *mixStore = nullptr;
    /// Reloads when a new host answers.
    HostScope *hostScope = nullptr;
    /// Where the Wi-Fi fields are kept.
    GuestWifiCredentials *wifi = nullptr;
    /// "get_wifi_qr_payloads": the reply, none when it failed or was refused.
    std::function<QCoro::Task<std::optional<json::object>>()> wifiQrPayloads;
    /// Where "Print card" opens the card as a page; null: the root navigator.
    Navigator *navigator = nullptr;
};

/// The context over the app's stores and the engine link (`link` may be null: no Wi-Fi autofill).
[[nodiscard]] GuestAccessSectionContext guestAccessSectionContext(const AppStores &stores, HostScope *hostScope,
                                                                  WebSocketService *link);

/// On the host: whether guests may join, the join code with its instructions, a new code, the
/// printable card and the guests' Wi-Fi code. Collapsible on Home (starts closed); always open in the
/// invite dialog. Shows nothing on a guest connection. Neither the join link nor the Wi-Fi password
/// is ever logged.
class GuestAccessSection : public QWidget
{
    Q_OBJECT
public:
    GuestAccessSection(GuestAccessSectionContext context, bool collapsible, QWidget *parent = nullptr);
    ~GuestAccessSection() override;

    [[nodiscard]] bool isOpen() const { return m_open; }
    [[nodiscard]] bool wifiOpen() const { return m_wifiOpen; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] bool isHost() const;
    void refresh();
    void layoutJoinArea();
    void refreshWifi();
    /// The Wi-Fi QR text of the fields; none while a saved password is unread and nothing was typed.
    [[nodiscard]] std::optional<QString> wifiPayload() const;
    void bootstrap();
    QCoro::Task<> loadGuestAccess();
    QCoro::Task<> readWifiFields();
    void persistWifi();
    QCoro::Task<> autofillFromHost();
    QCoro::Task<> onToggle(bool on);
    QCoro::Task<> onRegenerate();
    void openCard();
    void onMixChanged();

    GuestAccessSectionContext m_context;
    QPointer<GuestAccessStore> m_store;
    QPointer<MixStore> m_mix;
    bool m_collapsible;
    bool m_open;
    bool m_wifiOpen = false;
    bool m_autofilling = false;
    std::optional<QString> m_autofillError;
    std::optional<QString> m_autofillReason;
    std::optional<ConnectionClass> m_shownClass;
    std::optional<bool> m_wideApplied;

    QWidget *m_header = nullptr;
    QLabel *m_indicator = nullptr;
    QProgressBar *m_spinner = nullptr;
    QLabel *m_collapsedLine = nullptr;
    QWidget *m_body = nullptr;
    QLabel *m_allHostNotice = nullptr;
    QLabel *m_summary = nullptr;
    QLabel *m_toggleLabel = nullptr;
    QCheckBox *m_toggle = nullptr;
    QLabel *m_disconnected = nullptr;
    QLabel *m_error = nullptr;
    FailureDetails *m_errorDetail = nullptr;

    QVBoxLayout *m_joinColumn = nullptr;
    QHBoxLayout *m_topRow = nullptr;
    QVBoxLayout *m_beside = nullptr;
    PayloadQr *m_joinQr = nullptr;
    JoinInstructions *m_instructions = nullptr;
    QPushButton *m_wifiToggle = nullptr;
    QWidget *m_wifiFields = nullptr;
    QWidget *m_actions = nullptr;
    QPushButton *m_printCard = nullptr;
    QPushButton *m_regenerate = nullptr;

    QLineEdit *m_ssid = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_autofill = nullptr;
    QProgressBar *m_autofillSpinner = nullptr;
    QLabel *m_autofillErrorLabel = nullptr;
    /// Shown while the password typed last could not be kept.
    QLabel *m_passwordUnsavedLabel = nullptr;
    /// Shown while the saved network's password could not be read back and nothing was typed since.
    QLabel *m_passwordUnreadLabel = nullptr;
    bool m_passwordUnread = false;
    FailureDetails *m_autofillDetails = nullptr;
    PayloadQr *m_wifiQr = nullptr;
};
