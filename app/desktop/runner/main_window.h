#pragma once

#include "main/boot.h"

#include <QMainWindow>

#include <memory>

class AppDelegate;
class ClientView;
class Keychain;
class MixFileOpen;
class MorvantBridge;
class TokenVault;

/// The desktop program's one window: it hosts the client view, keeps its size fitted to the screen
/// and its frame across runs, serves the client's channels and runs the supervisor's launch check.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static inline const QString kFrameKey = QStringLiteral("TavoluneMainWindow");

    /// `options` as the start-up takes them; what stays empty gets the desktop's own (the engine
    /// address of the environment, the keyring's pairing secrets, the folder dialog).
    explicit MainWindow(BootOptions options = {}, QWidget *parent = nullptr);
    ~MainWindow() override;

    [[nodiscard]] ClientView *clientView() const { return m_client; }
    [[nodiscard]] MixFileOpen &mixFiles() const { return *m_mixFiles; }
    [[nodiscard]] MorvantBridge &bridge() const { return *m_bridge; }
    [[nodiscard]] AppDelegate &delegate() const { return *m_delegate; }
    void reopen();

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitMinimumToScreen();
    void watchScreens();
    void placeOnLaunch();
    void saveFrame();
    void markFirstPaintWhenAsked();

    ClientView *m_client = nullptr;
    std::unique_ptr<Keychain> m_keychain;
    std::unique_ptr<TokenVault> m_vault;
    std::unique_ptr<MixFileOpen> m_mixFiles;
    std::unique_ptr<MorvantBridge> m_bridge;
    std::unique_ptr<AppDelegate> m_delegate;
    bool m_placed = false;
    bool m_firstPaintPending = false;
};
