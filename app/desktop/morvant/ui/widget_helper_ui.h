/*
 * Declares the widget-based implementation of the supervisor's interface. It owns the two lasting
 * windows and the current status item, and borrows the log.
 */
#pragma once

#include "core/controller/helper_ui.h"
#include "ui/menu_bar_icon.h"

#include <memory>
#include <optional>

class InviteWindowController;
class SetupWindowController;
class StatusItemController;
class HelperLog;

/// The supervisor's screens made of widgets: the tray item, the panels and windows, and the
/// desktop's file manager and browser.
class WidgetHelperUi final : public HelperUi
{
public:
    /// `resources`: the folder with the menu-bar icons; a failed load is logged and the item shows
    /// its status as text.
    WidgetHelperUi(const std::string &resources, HelperLog &log);
    // Defined in the .cpp file, where the window classes are complete; the `unique_ptr` members
    // could not delete the forward-declared types from here.
    ~WidgetHelperUi() override;

    void setSetupActions(std::function<void()> onTryAgain,
                         std::function<void(std::optional<std::string>)> onShowDetails) override;
    void showSetupProgress(const std::string &title) override;
    void setSetupStep(const std::string &label, double fraction) override;
    void showSetupFailure(const std::string &message, const std::string &logPath) override;
    [[nodiscard]] bool setupWindowVisible() const override;
    void hideSetupWindow() override;
    void showPanel(PanelSpec panel) override;
    void showStatusItem(std::function<MenuContext()> context, std::function<void(MenuKind)> perform,
                        std::function<void(bool)> onMenuOpenChanged) override;
    [[nodiscard]] bool hasStatusItem() const override;
    [[nodiscard]] bool menuOpen() const override;
    void refreshStatusItem() override;
    void removeStatusItem() override;
    void openFolder(const std::string &path) override;
    void showInvite(const std::string &payload, const std::string &address) override;
    void openUrl(const std::string &url) override;
    std::optional<std::string> openApplication(const std::string &bundle) override;

    // Null while there is no status item. Don't keep the pointer: showing or removing the item
    // lets the old object go.
    [[nodiscard]] StatusItemController *statusItem() const { return m_statusItem; }
    [[nodiscard]] SetupWindowController &setupWindow() const { return *m_setup; }
    [[nodiscard]] InviteWindowController &inviteWindow() const { return *m_invite; }

private:
    std::string m_resources;
    // Borrowed, so the log must outlive this object.
    HelperLog &m_log;
    // Empty until a load succeeds, then reused for each later status item.
    std::optional<MenuBarIcon> m_icon;
    // A plain pointer because removal goes through `deleteLater`; a `unique_ptr` would delete the
    // item at once, possibly inside its own signal.
    StatusItemController *m_statusItem = nullptr;
    // Both windows are created in the constructor, so the accessors can return references.
    std::unique_ptr<SetupWindowController> m_setup;
    std::unique_ptr<InviteWindowController> m_invite;
};
