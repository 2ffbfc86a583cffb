#pragma once

#include "services/guest/host_discovery.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class HostIdentity;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

/// "Can't reach the host": lists the hosts a browse of the local network finds and takes a typed
/// address. Every choice goes back through the callbacks; the page never dials.
class DiscoverHostsPage : public QWidget
{
    Q_OBJECT
public:
    struct Actions
    {
        /// Dials the address and keeps it as the server address (required).
        std::function<void(const QString &address)> pick;
        /// Turns to joining a mix; absent without a guest journey.
        std::function<void()> joinAsGuest;
        /// Closes the page; given only when it was pushed.
        std::function<void()> back;
    };

    /// `identity` learns which install id a picked host's address belongs to (may be null).
    DiscoverHostsPage(QString unanswered, Actions actions, ServiceBrowserFactory browsers, Clock &clock,
                      HostIdentity *identity = nullptr, QWidget *parent = nullptr);
    ~DiscoverHostsPage() override;

    [[nodiscard]] bool searching() const { return m_searching; }
    /// Starts a browse unless one runs.
    void browse();

private:
    QCoro::Task<> runBrowse();
    void rebuildList();
    void pickTyped();
    void pickHost(const DiscoveredHost &host);

    Actions m_actions;
    std::unique_ptr<MdnsDiscoveryService> m_discovery;
    HostIdentity *m_identity;
    bool m_searching = false;
    bool m_searchedOnce = false;
    DiscoveryOutcome m_outcome;
    QVBoxLayout *m_list = nullptr;
    QPushButton *m_again = nullptr;
    QLineEdit *m_address = nullptr;
    QLabel *m_error = nullptr;
};
