#pragma once

#include "core/menu/menu_model.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

/// One dialog of the supervisor: a title, a body and buttons; pressing a button closes the panel
/// and then calls its action with whether the checkbox was ticked.
struct PanelSpec
{
    struct Button
    {
        std::string title;
        bool isDefault = false;
        std::function<void(bool checked)> action;
    };
    std::string title;
    std::string body;
    std::optional<std::string> checkbox;
    std::vector<Button> buttons;
    /// Called once however the panel closes; may be empty.
    std::function<void()> onClose;
    /// Small text under the checkbox.
    std::optional<std::string> checkboxNote;
};

/// Everything the controller shows: the setup window, message panels, the status item and the
/// desktop's file manager. All calls come on the main queue. The program gives one made of
/// widgets; tests give a recording fake; a program without screens gives `NoHelperUi`.
class HelperUi
{
public:
    virtual ~HelperUi() = default;

    // The setup window, created once and reused.
    virtual void setSetupActions(std::function<void()> onTryAgain,
                                 std::function<void(std::optional<std::string>)> onShowDetails)
        = 0;
    /// Titles the window and shows it centred in front when it was hidden.
    virtual void showSetupProgress(const std::string &title) = 0;
    virtual void setSetupStep(const std::string &label, double fraction) = 0;
    /// "Setup didn't finish" with the message and the buttons Try Again, Show Details and Cancel.
    virtual void showSetupFailure(const std::string &message, const std::string &logPath) = 0;
    [[nodiscard]] virtual bool setupWindowVisible() const = 0;
    virtual void hideSetupWindow() = 0;

    /// Shows a panel centred in front, the application activated; it stays alive while shown.
    virtual void showPanel(PanelSpec panel) = 0;

    /// Adds the menu-bar item. `perform` gets the chosen entry; `onMenuOpenChanged` is told true
    /// when the menu opens and false when it closes.
    /// `context` gives a fresh menu context for every refresh and every opening.
    virtual void showStatusItem(std::function<MenuContext()> context, std::function<void(MenuKind)> perform,
                                std::function<void(bool)> onMenuOpenChanged)
        = 0;
    [[nodiscard]] virtual bool hasStatusItem() const = 0;
    [[nodiscard]] virtual bool menuOpen() const = 0;
    /// Rebuilds the item from the controller's present state.
    virtual void refreshStatusItem() = 0;
    virtual void removeStatusItem() = 0;

    /// Shows a folder (or the folder of a file) in the file manager.
    virtual void openFolder(const std::string &path) = 0;
    /// The invite window, one at most: the join link as a QR code and the address guests type.
    virtual void showInvite(const std::string &payload, const std::string &address) = 0;
    /// Opens an address in the default browser.
    virtual void openUrl(const std::string &url) = 0;
    /// Starts the desktop application of the bundle; the error text, or none.
    virtual std::optional<std::string> openApplication(const std::string &bundle) = 0;
};

/// A status item and windows that exist only as state: for a supervisor run without screens.
class NoHelperUi final : public HelperUi
{
public:
    void setSetupActions(std::function<void()>, std::function<void(std::optional<std::string>)>) override {}
    void showSetupProgress(const std::string &) override { m_setupVisible = true; }
    void setSetupStep(const std::string &, double) override {}
    void showSetupFailure(const std::string &, const std::string &) override { m_setupVisible = true; }
    [[nodiscard]] bool setupWindowVisible() const override { return m_setupVisible; }
    void hideSetupWindow() override { m_setupVisible = false; }
    void showPanel(PanelSpec) override {}
    void showStatusItem(std::function<MenuContext()>, std::function<void(MenuKind)>, std::function<void(bool)>) override
    {
        m_statusItem = true;
    }
    [[nodiscard]] bool hasStatusItem() const override { return m_statusItem; }
    [[nodiscard]] bool menuOpen() const override { return false; }
    void refreshStatusItem() override {}
    void removeStatusItem() override { m_statusItem = false; }
    void openFolder(const std::string &) override {}
    void showInvite(const std::string &, const std::string &) override {}
    void openUrl(const std::string &) override {}
    std::optional<std::string> openApplication(const std::string &) override { return std::nullopt; }

private:
    bool m_setupVisible = false;
    bool m_statusItem = false;
};
