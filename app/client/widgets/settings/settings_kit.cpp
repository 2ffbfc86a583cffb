/*
 * Builds the labels, switches, buttons, columns and dialogs the settings sections are drawn from,
 * and words their failures. The functions keep no state of their own: what has to outlast a call
 * sits on the widget, as a captured value in a connection or as a dynamic property. A section
 * usually makes a column with settingsColumn, fills it from the builders, and empties it with
 * clearLayout before drawing again. The yes-or-no question is a coroutine that resumes when its
 * dialog closes.
 */
#include "widgets/settings/settings_kit.h"

#include "models/link_status.h"
#include "services/engine_link/websocket_service.h"
#include "state/mix/mix_store.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"
#include "widgets/kit/dialog_wait.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>


#include <memory>

QLabel *settingsTitle(const QString &text, QWidget *parent)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: white; font-size: 13pt; font-weight: 600;"));
    return label;
}

QLabel *settingsText(const QString &text, QWidget *parent, const QString &key)
{
    return settingsColoredText(text, Palette::muted, parent, key);
}

QLabel *settingsColoredText(const QString &text, const QColor &color, QWidget *parent, const QString &key)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

QCheckBox *settingsSwitch(const QString &label, const QString &key, QWidget *parent)
{
    auto *box = new QCheckBox(label, parent);
    box->setObjectName(key);
    box->setAccessibleName(label);
    box->setStyleSheet(QStringLiteral("QCheckBox { color: white; }"));
    return box;
}

QCheckBox *settingsSwitch(const QString &label, const QString &key, bool on, SwitchFlip flip,
                          std::function<void(bool)> onFlip, QWidget *parent)
{
    QCheckBox *box = settingsSwitch(label, key, parent);
    showSwitchState(box, on);
    // `clicked` comes from a user's action and not from setChecked, so redrawing a switch never
    // calls `onFlip`. `on` is captured as it was when the switch was built: with Holds and `on`
    // false, a click checks the box, `wanted` is true, the box goes back to unchecked, and then
    // onFlip(true) runs.
    QObject::connect(box, &QCheckBox::clicked, box, [box, on, flip, onFlip = std::move(onFlip)](bool wanted) {
        if (flip == SwitchFlip::Holds)
            showSwitchState(box, on);
        if (onFlip)
            onFlip(wanted);
    });
    return box;
}

void showSwitchState(QCheckBox *box, bool on)
{
    // Blocks the box's signals until the function returns, so a listener on `toggled` hears
    // nothing either.
    const QSignalBlocker quiet(box);
    box->setChecked(on);
}

QPushButton *settingsButton(const QString &text, const QString &key, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    return button;
}

void paintSettingsSurface(QWidget *w)
{
    // A child widget doesn't paint its palette's Window colour unless it fills its own background.
    w->setAutoFillBackground(true);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, Palette::surface);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Button, QColor(0x2C, 0x2C, 0x2C));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
    palette.setColor(QPalette::Text, Qt::white);
    w->setPalette(palette);
}

QVBoxLayout *settingsColumn(QWidget *owner)
{
    auto *column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    return column;
}

void setLiveKeepingFocus(QWidget *control, bool live)
{
    static const char *const kParked = "tavolune_focus_parked";
    QWidget *holder = control->parentWidget();
    // The focus has to move before setEnabled below, because Qt passes it on to another control as
    // soon as the focused one is disabled. The property remembers that the focus was parked by
    // this call.
    if (!live && holder && control->hasFocus()) {
        control->setProperty(kParked, true);
        holder->setFocus(Qt::OtherFocusReason);
    }
    control->setEnabled(live);
    if (live && control->property(kParked).toBool()) {
        // The mark is cleared even when the focus isn't taken back: if the user has moved to
        // another control meanwhile, the holder no longer has the focus and it stays where they
        // put it.
        control->setProperty(kParked, false);
        if (holder && holder->hasFocus())
            control->setFocus(Qt::OtherFocusReason);
    }
}

void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // The widget may be the sender of the signal being handled: it goes once that is done.
            w->hide();
            // The widget lives on until the event loop deletes it. Without a name or a parent, a
            // lookup by name under the section finds only the row that replaces it.
            w->setObjectName(QString());
            w->setParent(nullptr);
            w->deleteLater();
        }
        else if (QLayout *inner = item->layout())
            clearLayout(inner);
        // Frees only the wrapper of a widget; for a nested layout the item is the layout itself,
        // emptied just above.
        delete item;
    }
}

bool settingsConnected(const MixStore *mixStore, const WebSocketService *link)
{
    ConnectedFlagSource source;
    // Either pointer may be null; its function then stays empty.
    if (mixStore)
        source.mixStoreConnected = [mixStore] { return mixStore->wsStatus() == LinkStatus::Connected; };
    if (link)
        source.linkConnected = [link] { return link->isConnected(); };
    return connectedFrom(source);
}

QString longFailure(const std::exception_ptr &failure, bool connected, const QString &action)
{
    return messageForCause(causeOfFailure(failure, connected), action);
}

void settingsSnack(QWidget *from, const QString &text, std::chrono::milliseconds duration, const QString &key)
{
    showSnack(from, text, duration, key);
}

QCoro::Task<bool> askConfirm(QWidget *over, ConfirmQuestion question)
{
    QPointer<QDialog> dialog = new QDialog(over ? over->window() : nullptr);
    dialog->setObjectName(question.key);
    dialog->setWindowTitle(question.title);
    paintSettingsSurface(dialog);
    auto *column = new QVBoxLayout(dialog.data());
    QLabel *title = makePlainLabel(question.title, dialog);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    QLabel *body = makePlainLabel(question.body, dialog);
    body->setWordWrap(true);
    column->addWidget(body);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *cancel = settingsButton(question.cancelText, question.cancelKey, dialog);
    QPushButton *confirm = settingsButton(question.confirmText, question.confirmKey, dialog);
    // Buttons in a dialog are auto-default unless told otherwise, and Enter would then press one.
    // With both turned off, Enter doesn't choose an answer.
    cancel->setAutoDefault(false);
    confirm->setAutoDefault(false);
    if (question.destructive)
        confirm->setStyleSheet(QStringLiteral("color: %1;").arg(kSettingsRed.name()));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    // Escape ends in reject() too, so only the confirm button gives Accepted.
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    const int result = co_await openAndWait(dialog);
    co_return result == QDialog::Accepted;
}
