#pragma once

#include "dock_menu_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <optional>

class MorvantBridge;
class QMainWindow;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;

/// The desktop program's menus and how it lives: the application menu (help and support, send
/// feedback, settings), the Engine menu built from the status the client published (also on the
/// tray icon where a tray exists), reopening from the tray, and closing the window.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    AppDelegate(QMainWindow &window, MorvantBridge &bridge, QObject *parent = nullptr);
    ~AppDelegate() override;

    /// The informative text of the settings alert for the client's answer to "openSettings".
    [[nodiscard]] static QString settingsFailureText(const std::optional<QVariant> &answer);
    /// The maker's support page.
    [[nodiscard]] static QString supportAddress();

    /// Restores, fronts and activates the window (a reopen).
    void reopen();

    void openSupport();
    void sendFeedback();
    void openSettings();
    void runDockCommand(DockCommand command);
    /// Fills `menu` with the Engine menu's items for the current snapshot.
    void fillEngineMenu(QMenu &menu);

private:
    void buildMenuBar(QMenuBar &bar);
    void bringForward();
    /// A modal alert; `address`, when given, stands on its own line below `text`, selectable.
    void alert(const QString &title, const QString &text, const QString &address = {});

    QMainWindow &m_window;
    MorvantBridge &m_bridge;
    QPointer<QSystemTrayIcon> m_tray;
    QMenu *m_trayMenu = nullptr;
};
