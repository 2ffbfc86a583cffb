#pragma once

#include "core/menu/menu_model.h"
#include "ui/menu_bar_icon.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QWidget;

/// The supervisor's one item in the desktop's tray: an icon for an engine that is up or on its
/// way and one for an engine that is down, the status line as tooltip, and the menu rebuilt from
/// the model on every refresh and every opening. Without a tray or without icons it is a small
/// window whose button shows the status line and opens the same menu.
class StatusItemController final : public QObject
{
public:
    StatusItemController(std::optional<MenuBarIcon> icon, std::function<MenuContext()> context,
                         std::function<void(MenuKind)> perform);
    ~StatusItemController() override;

    /// Updates the look and rebuilds the menu from a fresh context.
    void refresh();
    [[nodiscard]] bool menuOpen() const { return m_menuOpen; }
    std::function<void(bool)> onMenuOpenChanged;

    [[nodiscard]] QMenu *menu() const { return m_menu.get(); }
    /// The tray icon, or none when the item is the fallback window.
    [[nodiscard]] QSystemTrayIcon *tray() const { return m_tray.get(); }
    [[nodiscard]] QWidget *fallbackWindow() const { return m_window.get(); }
    [[nodiscard]] QPushButton *fallbackButton() const { return m_button; }
    [[nodiscard]] QString toolTip() const;
    /// Whether the icon shown (or that would be shown) is the stopped one.
    [[nodiscard]] bool showsStoppedIcon() const { return m_stoppedShown; }

private:
    void rebuild(const MenuContext &context);
    void menuWillOpen();
    void menuDidClose();
    void choose(QAction *action);

    std::optional<MenuBarIcon> m_icon;
    std::function<MenuContext()> m_context;
    std::function<void(MenuKind)> m_perform;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QWidget> m_window;
    QPushButton *m_button = nullptr;
    bool m_menuOpen = false;
    bool m_stoppedShown = false;
};
