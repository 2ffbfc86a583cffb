#pragma once

#include "services/account/waiting_room.h"
#include "services/guest/host_discovery.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class AccountHostsStore;
class Clock;
class DiagnosticsSaveDialog;
class FirstContactTelemetry;
class Preferences;
class QLabel;
class QPushButton;
class QVBoxLayout;
class Timer;
class YourComputersSection;

struct WaitingRoomTourShot
{
    QString assetPath;
    QString caption;
};

/// The page's own discovery over `browsers`, made on the first browse.
[[nodiscard]] std::function<QCoro::Task<DiscoveryOutcome>()> waitingRoomDiscovery(ServiceBrowserFactory browsers,
                                                                                  Clock &clock);

/// The two pictures of what the system looks like, in order.
[[nodiscard]] std::vector<WaitingRoomTourShot> waitingRoomTourShots();

/// The desktop's link actions: the clipboard, the URL launcher, and a text file through the save
/// dialog in place of a share sheet.
class DesktopWaitingRoomLinks final : public WaitingRoomLinkActions
{
public:
    explicit DesktopWaitingRoomLinks(DiagnosticsSaveDialog &saveDialog, QString address = waitingRoomDownloadAddress());
    void copy() override;
    bool email(const QString &mailto) override;
    QCoro::Task<> share() override;

private:
    DiagnosticsSaveDialog &m_saveDialog;
    QString m_address;
};

/// What the root gate's arrival route hands the waiting room.
struct WaitingRoomOptions
{
    std::function<QCoro::Task<>(QString address)> onHostPicked;
    std::function<void()> onJoin;
    std::function<void()> onFindComputer;
    /// Given while the arrival question is unresolved.
    std::function<void()> onStartOver;
};

struct WaitingRoomServices
{
    Clock *clock = nullptr;
    Preferences *preferences = nullptr;
    FirstContactTelemetry *telemetry = nullptr;
    WaitingRoomLinkActions *links = nullptr;
    /// One browse of the page's own discovery (made on first use).
    std::function<QCoro::Task<DiscoveryOutcome>()> discover;
    std::vector<WaitingRoomTourShot> tour = waitingRoomTourShots();
    /// The clipboard join offer, where one is built; placed under the browse result.
    std::function<QWidget *(QWidget *parent)> makeClipboardOffer;
    /// The signed-in account's computers, followed by the computers section; may be null.
    AccountHostsStore *accountHosts = nullptr;
};

/// For a device without an engine of its own: looks for a computer on this network once the user
/// allowed it, offers to join a mix, and passes on the desktop application's download address.
class WaitingRoomPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kBrowseEvery{30};
    static inline const QString kBrowseOkKey = QStringLiteral("tavolune_waiting_room_browse_ok");

    WaitingRoomPage(WaitingRoomOptions options, WaitingRoomServices services, QWidget *parent = nullptr);
    ~WaitingRoomPage() override;

    [[nodiscard]] bool browseOk() const { return m_browseOk; }
    [[nodiscard]] bool browsing() const { return m_browsing; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void readBrowseOk();
    void allowBrowse();
    void startBrowsing();
    QCoro::Task<> browse();
    void findMyComputer();
    void copy();
    void email();
    QCoro::Task<> share();
    void snack(const QString &text);
    void refresh();

    WaitingRoomOptions m_options;
    WaitingRoomServices m_services;
    std::unique_ptr<Timer> m_browseTimer;
    bool m_browseOk = false;
    bool m_browsing = false;
    bool m_browsed = false;
    DiscoveryOutcome m_outcome;
    bool m_started = false;

    QLabel *m_truth = nullptr;
    QWidget *m_found = nullptr;
    QVBoxLayout *m_foundColumn = nullptr;
    QLabel *m_findReason = nullptr;
    YourComputersSection *m_yourComputers = nullptr;
};
