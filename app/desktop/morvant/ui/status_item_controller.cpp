/*
 * Keeps one status item in one of two forms, chosen once in the constructor: a tray icon or a
 * small window with a button. Both open the same menu. `refresh` asks the context callback for the
 * current state, updates the look and rebuilds the menu; opening the menu rebuilds it again. A
 * chosen entry is turned back into its kind through the name stored in the action and passed to
 * the perform callback.
 */
#include "ui/status_item_controller.h"

#include "ui/window_placement.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

// Both callbacks must be callable: the closing `refresh` calls `context` before the constructor
// returns. `onMenuOpenChanged` may stay empty.
StatusItemController::StatusItemController(std::optional<MenuBarIcon> icon, std::function<MenuContext()> context,
                                           std::function<void(MenuKind)> perform)
    : m_icon(std::move(icon))
    , m_context(std::move(context))
    , m_perform(std::move(perform))
    , m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("statusItemMenu"));
    QObject::connect(m_menu.get(), &QMenu::aboutToShow, this, [this] { menuWillOpen(); });
    QObject::connect(m_menu.get(), &QMenu::aboutToHide, this, [this] { menuDidClose(); });
    QObject::connect(m_menu.get(), &QMenu::triggered, this, [this](QAction *action) { choose(action); });
    // `m_tray` exists only if `m_icon` holds a value, which is why `refresh` can read the icons
    // without testing for them.
    if (m_icon && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = std::make_unique<QSystemTrayIcon>();
        m_tray->setObjectName(QStringLiteral("statusItemTray"));
        m_tray->setContextMenu(m_menu.get());
        // A click on the icon opens the same menu as the context click.
        QObject::connect(m_tray.get(), &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason) { m_menu->popup(QCursor::pos()); });
        m_tray->show();
    } else {
        m_window = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
        m_window->setObjectName(QStringLiteral("statusItemWindow"));
        m_window->setWindowTitle(QStringLiteral("Tavolune Engine"));
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(4, 4, 4, 4);
        m_button = new QPushButton(m_window.get());
        m_button->setObjectName(QStringLiteral("statusItemButton"));
        // The button does not take ownership; the menu stays with `m_menu`.
        m_button->setMenu(m_menu.get());
        layout->addWidget(m_button);
        m_window->show();
    }
    refresh();
}

// The button lets go of the menu before the members are destroyed. They go in reverse order of
// declaration, so the window and the tray icon are gone before the menu they refer to; keep
// `m_menu` declared ahead of them.
StatusItemController::~StatusItemController()
{
    if (m_tray)
        m_tray->hide();
    if (m_button)
        m_button->setMenu(nullptr);
}

QString StatusItemController::toolTip() const
{
    return m_tray ? m_tray->toolTip() : m_button->toolTip();
}

void StatusItemController::refresh()
{
    const MenuContext context = m_context();
    const QString status = QString::fromStdString(MenuModel::statusText(context));
    const Phase phase = context.state.phase;
    // Stopping already counts as stopped, and each phase outside these three gets the running
    // icon. The flag is set for the fallback window too, which has no icon.
    m_stoppedShown = phase == Phase::Stopping || phase == Phase::Stopped || phase == Phase::Failed;
    if (m_tray) {
        m_tray->setIcon(m_stoppedShown ? m_icon->stopped : m_icon->running);
        m_tray->setToolTip(status);
    } else {
        m_button->setText(status);
        m_button->setToolTip(status);
        m_button->setAccessibleName(status);
        m_window->setToolTip(status);
        // The status text changes length, so the window is fitted to it again.
        m_window->adjustSize();
    }
    rebuild(context);
}

// `clear` deletes the actions the menu owns, so a QAction pointer kept from before a rebuild is no
// longer valid. A title such as "Rock & Roll" is stored as "Rock && Roll" and drawn with a single
// ampersand.
void StatusItemController::rebuild(const MenuContext &context)
{
    m_menu->clear();
    for (const MenuItemModel &model : MenuModel::items(context)) {
        if (model.kind == MenuKind::Separator) {
            m_menu->addSeparator();
            continue;
        }
        // Titles may come from the engine: an ampersand is text, not a shortcut mark.
        QAction *action = m_menu->addAction(
            QString::fromStdString(model.title).replace(QLatin1Char('&'), QStringLiteral("&&")));
        action->setObjectName(QStringLiteral("menu_") + QLatin1String(menuKindName(model.kind)));
        action->setEnabled(model.enabled);
        // A check mark shows only on a checkable action, so `model.checked` matters for this one
        // kind.
        action->setCheckable(model.kind == MenuKind::OpenAtLogin);
        action->setChecked(model.checked);
        // The kind travels as its name, and `choose` reads it back with `menuKindFromName`; both
        // functions must know the same names.
        action->setData(QString::fromLatin1(menuKindName(model.kind)));
    }
}

// The rebuild comes before the callback, so a listener that looks at the menu finds the current
// entries.
void StatusItemController::menuWillOpen()
{
    m_menuOpen = true;
    rebuild(m_context());
    if (onMenuOpenChanged)
        onMenuOpenChanged(true);
}

void StatusItemController::menuDidClose()
{
    m_menuOpen = false;
    if (onMenuOpenChanged)
        onMenuOpenChanged(false);
}

// An action without a string in its data, or with a name that matches no kind, is ignored. The
// perform callback runs inside the menu's `triggered` signal, so it must not delete this object
// directly.
void StatusItemController::choose(QAction *action)
{
    if (!action)
        return;
    const QVariant data = action->data();
    if (data.typeId() != QMetaType::QString)
        return;
    if (const auto kind = menuKindFromName(data.toString().toStdString()))
        m_perform(*kind);
}
