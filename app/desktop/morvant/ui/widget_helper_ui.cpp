/*
 * Carries out the supervisor's requests with widgets and desktop services. The setup and invite
 * windows are created once and live as long as this object, while a message panel is created per
 * request and frees itself after closing. The status item comes and goes: `showStatusItem`
 * replaces the current one and `removeStatusItem` lets it go later, from the event loop.
 */
#include "ui/widget_helper_ui.h"

#include "core/config/bundle_layout.h"
#include "core/files/helper_log.h"
#include "ui/invite_window_controller.h"
#include "ui/message_panel.h"
#include "ui/setup_window_controller.h"
#include "ui/status_item_controller.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

WidgetHelperUi::WidgetHelperUi(const std::string &resources, HelperLog &log)
    : m_resources(resources)
    , m_log(log)
    , m_setup(std::make_unique<SetupWindowController>())
    , m_invite(std::make_unique<InviteWindowController>())
{}

// The status item has no parent, so the current one is deleted here. One removed earlier is no
// longer in `m_statusItem` and is left to its own deferred deletion.
WidgetHelperUi::~WidgetHelperUi()
{
    delete m_statusItem;
}

// The setup window looks these up at the click, so they can be replaced while a failure is on
// screen. Until they are set, Try Again and Show Details do nothing.
void WidgetHelperUi::setSetupActions(std::function<void()> onTryAgain,
                                     std::function<void(std::optional<std::string>)> onShowDetails)
{
    m_setup->onTryAgain = std::move(onTryAgain);
    m_setup->onShowDetails = std::move(onShowDetails);
}

void WidgetHelperUi::showSetupProgress(const std::string &title)
{
    m_setup->showProgress(title);
}

void WidgetHelperUi::setSetupStep(const std::string &label, double fraction)
{
    m_setup->setStep(label, fraction);
}

void WidgetHelperUi::showSetupFailure(const std::string &message, const std::string &logPath)
{
    // An empty path means there is no log, and the setup window passes that on to `onShowDetails`
    // as an empty optional.
    m_setup->showFailure(message, logPath.empty() ? std::nullopt : std::optional<std::string>(logPath));
}

bool WidgetHelperUi::setupWindowVisible() const
{
    return m_setup->isVisible();
}

void WidgetHelperUi::hideSetupWindow()
{
    m_setup->hide();
}

// Nothing is kept of the panel here: it deletes itself after closing. `onClose` is set before
// `present`, so the handler is in place by the time the user can close the panel. The spec is
// taken by value because its callbacks and button titles are moved out of it.
void WidgetHelperUi::showPanel(PanelSpec spec)
{
    std::vector<MessagePanel::Button> buttons;
    for (auto &button : spec.buttons)
        buttons.push_back({std::move(button.title), button.isDefault, std::move(button.action)});
    auto *panel = new MessagePanel(spec.title, spec.body, spec.checkbox, spec.checkboxNote, std::move(buttons));
    panel->onClose = std::move(spec.onClose);
    panel->present();
}

void WidgetHelperUi::showStatusItem(std::function<MenuContext()> context, std::function<void(MenuKind)> perform,
                                    std::function<void(bool)> onMenuOpenChanged)
{
    removeStatusItem();
    // The icons are read with the status item, after the log's first lines (the banner, the
    // control endpoint), so that a missing icon is reported in its place.
    if (!m_icon) {
        // Icons that loaded are kept for later status items. After a failure `m_icon` stays empty,
        // so the next call tries again and logs again if it fails.
        auto icon = MenuBarIcon::load(m_resources);
        if (icon)
            m_icon = std::move(icon).value();
        else
            m_log.error(icon.error().text() + "; the menu bar item shows its status as text");
    }
    // The constructor already calls `context` to draw the first state, so whatever the callback
    // reads must be ready by now.
    m_statusItem = new StatusItemController(m_icon, std::move(context), std::move(perform));
    m_statusItem->onMenuOpenChanged = std::move(onMenuOpenChanged);
}

bool WidgetHelperUi::hasStatusItem() const
{
    return m_statusItem != nullptr;
}

bool WidgetHelperUi::menuOpen() const
{
    return m_statusItem && m_statusItem->menuOpen();
}

void WidgetHelperUi::refreshStatusItem()
{
    if (m_statusItem)
        m_statusItem->refresh();
}

// The pointer is cleared at once, so `hasStatusItem` and `menuOpen` answer false while the old
// item still waits for deletion. With its callback gone, the old item no longer reports its menu
// closing.
void WidgetHelperUi::removeStatusItem()
{
    if (!m_statusItem)
        return;
    // The removal may come from inside the item's own menu signal: it goes once that has returned.
    m_statusItem->onMenuOpenChanged = nullptr;
    m_statusItem->deleteLater();
    m_statusItem = nullptr;
}

void WidgetHelperUi::openFolder(const std::string &path)
{
    // Selecting one file in the file manager needs its D-Bus interface; its folder is shown instead.
    const QFileInfo info(QString::fromStdString(path));
    // A folder is opened itself, and for "/a/b/run.log" it is "/a/b". A path that does not exist
    // is not a folder either, so its parent is opened.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void WidgetHelperUi::showInvite(const std::string &payload, const std::string &address)
{
    m_invite->show(payload, address);
}

void WidgetHelperUi::openUrl(const std::string &url)
{
    // Strict mode makes a malformed address an invalid URL instead of letting Qt correct it.
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

// An empty result means success; otherwise the text says what failed. Success means the process
// was started, detached from this one, and says nothing about how it fares afterwards.
std::optional<std::string> WidgetHelperUi::openApplication(const std::string &bundle)
{
    const auto executable = BundleLayout::executable(bundle);
    if (!executable)
        return "no CFBundleExecutable in " + bundle;
    if (!QProcess::startDetached(QString::fromStdString(*executable), {}))
        return "could not start " + *executable;
    return std::nullopt;
}
