#pragma once

#include "services/engine_link/failure_copy.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>

class MixStore;
class QCheckBox;
class QLabel;
class QLayout;
class QPushButton;
class QVBoxLayout;
class WebSocketService;

// Pieces every settings section is drawn from, so the sections read alike.

inline const QColor kSettingsRed = QColor(0xEF, 0x53, 0x50);
inline const QColor kSettingsAmber = QColor(0xFF, 0xB3, 0x00);

[[nodiscard]] QLabel *settingsTitle(const QString &text, QWidget *parent);
/// A wrapped, muted line of explanation.
[[nodiscard]] QLabel *settingsText(const QString &text, QWidget *parent, const QString &key = {});
/// A wrapped line in `color` (red failures, amber warnings).
[[nodiscard]] QLabel *settingsColoredText(const QString &text, const QColor &color, QWidget *parent,
                                          const QString &key = {});
/// A labelled on/off switch; the label is also its accessible name.
[[nodiscard]] QCheckBox *settingsSwitch(const QString &label, const QString &key, QWidget *parent);
/// How a switch answers a click.
enum class SwitchFlip {
    Moves, ///< it shows the new position at once
    Holds  ///< it keeps showing the owner's value until the owner redraws it
};
/// A switch showing `on` that hands each click's wanted position to `onFlip`.
[[nodiscard]] QCheckBox *settingsSwitch(const QString &label, const QString &key, bool on, SwitchFlip flip,
                                        std::function<void(bool wanted)> onFlip, QWidget *parent);
/// Sets a switch without reporting it as a user's flip.
void showSwitchState(QCheckBox *box, bool on);
[[nodiscard]] QPushButton *settingsButton(const QString &text, const QString &key, QWidget *parent);
/// The sheet's dark surface with white text behind `w` (dialogs of the settings).
void paintSettingsSurface(QWidget *w);
/// A column with no margins, for a section's body.
[[nodiscard]] QVBoxLayout *settingsColumn(QWidget *owner);
/// Deletes every item of a layout, widgets included.
void clearLayout(QLayout *layout);
/// Turns a control on or off without sending the keyboard elsewhere: turned off while it has the
/// focus, it leaves the focus with its parent and takes it back when it turns on again (the toolkit
/// would pass the focus on to the next control, and the keys meant for this one would change that).
void setLiveKeepingFocus(QWidget *control, bool live);

/// Whether this client is connected, as the rows word their failures: the mix store's link status,
/// else the link's own.
[[nodiscard]] bool settingsConnected(const MixStore *mixStore, const WebSocketService *link);
/// The long sentence of a failed request for an action phrase ("update the content filter").
[[nodiscard]] QString longFailure(const std::exception_ptr &failure, bool connected, const QString &action);

/// A message bar through the overlay of `from`'s window; nothing shows without one.
void settingsSnack(QWidget *from, const QString &text, std::chrono::milliseconds duration = std::chrono::seconds(4),
                   const QString &key = {});

/// What a yes-or-no question shows.
struct ConfirmQuestion
{
    QString key;
    QString title;
    QString body;
    QString cancelText;
    QString cancelKey;
    QString confirmText;
    QString confirmKey;
    bool destructive = false;
};
/// Opens the question over `over` with `open()` and answers whether the confirm button closed it;
/// any other close answers no.
[[nodiscard]] QCoro::Task<bool> askConfirm(QWidget *over, ConfirmQuestion question);
