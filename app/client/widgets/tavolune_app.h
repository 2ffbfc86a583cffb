#pragma once

#include "main/app_stores.h"
#include "main/boot.h"

#include <QWidget>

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

/// The client view the desktop host puts into its window: it runs the start-up once and then shows
/// the application root. Until then it shows the background colour.
class ClientView : public QWidget
{
    Q_OBJECT
public:
    /// `options.runApp` is taken over; the rest is handed to the start-up as given.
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
