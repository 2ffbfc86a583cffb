/*
 * Lets a joined guest leave the host's mix, and tells that guest how the device is connected. Both
 * widgets hold the session store weakly and run their own sync() once when built and again on its
 * changed signal, so the store's phase decides what shows. A tap on the button only opens a
 * dialog; an accepted result calls leaveParty(), and the button hides when the store next reports
 * a phase other than Joined.
 */
#include "widgets/guests/guest_leave_button.h"

#include "main/app_stores.h"
#include "services/guest/guest_session_store.h"
#include "widgets/account/page_parts.h"
#include "widgets/style/palette.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

GuestLeaveButton::GuestLeaveButton(GuestSessionStore *store, bool compact, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_button(new QToolButton(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_button->setObjectName(QStringLiteral("guest-leave-party"));
    m_button->setAutoRaise(true);
    QPalette palette = m_button->palette();
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Button, Palette::surface);
    m_button->setPalette(palette);
    // An auto-raise button draws no panel while idle, so the fill puts the surface colour behind
    // the white text.
    m_button->setAutoFillBackground(true);
    m_button->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    const QString label = QStringLiteral("Leave mix");
    // The compact form has no visible text, so there the accessible name and the tooltip carry the
    // label.
    m_button->setAccessibleName(label);
    if (compact) {
        m_button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        m_button->setToolTip(label);
        m_button->setMinimumSize(48, 56);
    } else {
        m_button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        m_button->setText(label);
        m_button->setMinimumSize(kLabelledWidth, 56);
    }
    row->addWidget(m_button);
    connect(m_button, &QToolButton::clicked, this, &GuestLeaveButton::confirm);
    if (store)
        connect(store, &GuestSessionStore::changed, this, &GuestLeaveButton::sync);
    sync();
}

// The one test behind both the shell's reserved room and sync(), so the two agree; a null store
// counts as not joined.
bool GuestLeaveButton::isShownFor(const GuestSessionStore *store)
{
    return store && store->phase() == GuestJoinPhase::Joined;
}

bool GuestLeaveButton::isShownIn(const AppStores &stores)
{
    return isShownFor(stores.guestSession);
}

void GuestLeaveButton::sync()
{
    setVisible(isShownFor(m_store));
}

// Returns as soon as the dialog is open; the answer arrives later through finished. The dialog is
// a child of this button and also deletes itself on close, so no member keeps a pointer to it.
void GuestLeaveButton::confirm()
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("guest-leave-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Leave this mix?"));
    auto *column = new QVBoxLayout(dialog);
    QLabel *title = wrappedLabel(QStringLiteral("Leave this mix?"), dialog);
    title->setFont(scaledFont(title->font(), 1.2, true));
    column->addWidget(title);
    column->addWidget(wrappedLabel(QStringLiteral("You'll need the host's join code to come back."), dialog));
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *stay = buttons->addButton(QStringLiteral("Stay"), QDialogButtonBox::RejectRole);
    stay->setObjectName(QStringLiteral("guest-leave-stay"));
    QPushButton *leave = buttons->addButton(QStringLiteral("Leave"), QDialogButtonBox::AcceptRole);
    leave->setObjectName(QStringLiteral("guest-leave-confirm"));
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The store found at the tap: the dialog answers for that session only.
    QPointer<GuestSessionStore> store = m_store;
    // Escape or closing the window finishes as Rejected, like Stay. If the session store is gone
    // by then, the captured pointer is null and nothing is called.
    connect(dialog, &QDialog::finished, this, [store](int result) {
        if (result == QDialog::Accepted && store)
            store->leaveParty();
    });
    dialog->open();
}

HostProvenanceBadge::HostProvenanceBadge(GuestSessionStore *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_label = wrappedLabel(QString(), this, "host-provenance");
    column->addWidget(m_label);
    m_byChoice = wrappedLabel(
        QStringLiteral("You continued as a guest instead of using this device as a host remote."), this,
        "host-provenance-guest-by-choice");
    m_byChoice->setFont(scaledFont(m_byChoice->font(), 0.85, false));
    QPalette palette = m_byChoice->palette();
    palette.setColor(QPalette::WindowText, Palette::muted);
    m_byChoice->setPalette(palette);
    column->addWidget(m_byChoice);
    if (store)
        connect(store, &GuestSessionStore::changed, this, &HostProvenanceBadge::sync);
    sync();
}

// With no store, another phase or no label from the store, the whole badge hides; the text is
// cleared too, so no old host line remains.
void HostProvenanceBadge::sync()
{
    const std::optional<QString> label = m_store && m_store->phase() == GuestJoinPhase::Joined
        ? m_store->provenanceLabel()
        : std::nullopt;
    setVisible(label.has_value());
    m_label->setText(label.value_or(QString()));
    m_byChoice->setVisible(label && m_store->plainGuest());
}
