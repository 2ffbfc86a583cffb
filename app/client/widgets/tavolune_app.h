#pragma once

#include "main/app_stores.h"
#include "main/boot.h"

#include <QWidget>

#include <functional>
#include <memory>

class ArtOnScreen;
class ObservableBool;
class BootedClient;
class Navigator;
class OrientationPolicy;
class PageRouteCoverObserver;
class PhoneEngineProvider;
class RootGateWidget;

/// The application root: the host scope's binding around the root navigator, whose home is the
/// orientation policy's page around the start-up notices around the root gate.
class TavoluneApp : public QWidget
{
    Q_OBJECT
public:
    explicit TavoluneApp(BootedClient &client, QWidget *parent = nullptr);
    ~TavoluneApp() override;

    [[nodiscard]] RootGateWidget *rootGate() const { return m_gate; }
    [[nodiscard]] Navigator *navigator() const { return m_navigator; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    BootedClient &m_client;
    std::unique_ptr<PageRouteCoverObserver> m_coverObserver;
    std::unique_ptr<OrientationPolicy> m_orientation;
    std::unique_ptr<ArtOnScreen> m_artReport;
    /// Made once for the process and handed to every mix screen.
    std::unique_ptr<ObservableBool> m_undoInFlight;
    std::unique_ptr<ObservableBool> m_detailsOpen;
    std::unique_ptr<PhoneEngineProvider> m_phoneEngine;
    Navigator *m_navigator = nullptr;
    RootGateWidget *m_gate = nullptr;
};

/// What the desktop host serves the client it hosts.
struct HostChannels
{
    /// Registers the handler of every channel the host serves (the token vault, the mix files, the
    /// supervisor bridge). Runs before any object of the client exists.
    std::function<void()> registerAll;
};

/// The program's one assembly, which the desktop host puts into its window: the host's channels,
/// then the start-up (the stores, the host scope, the link wired to them), then the application root
/// (the host scope's binding, then the root gate, which dials first). Until the root runs it shows
/// the background colour.
class ClientView : public QWidget
{
    Q_OBJECT
public:
    /// `options.runApp` is taken over; the rest is handed to the start-up as given.
    ClientView(HostChannels channels, BootOptions options, QWidget *parent = nullptr);
    explicit ClientView(BootOptions options, QWidget *parent = nullptr);
    ~ClientView() override;

    [[nodiscard]] BootedClient &client() const { return *m_client; }
    /// Null until the start-up ran the application root.
    [[nodiscard]] TavoluneApp *app() const { return m_app; }

signals:
    void appShown();

private:
    std::unique_ptr<BootedClient> m_client;
    TavoluneApp *m_app = nullptr;
};
