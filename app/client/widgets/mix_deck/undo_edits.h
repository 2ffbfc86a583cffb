#pragma once

#include "widgets/mix_deck/deck_scope.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
enum class VocalEditKind;

/// Whether the link is up as the screens see it: the mix store's link status, else the link's own.
[[nodiscard]] bool connectedFrom(const MixScreens &screens);

/// The undo of the last edit as the deck's button and the panel's row run it: one undo at a time
/// across every control (the shared in-flight flag), its outcome in a 3-second message.
class UndoLastEditRunner : public QObject
{
    Q_OBJECT
public:
    UndoLastEditRunner(QWidget *owner, const MixScreens &screens);

    [[nodiscard]] bool undoing() const;
    /// Nothing while an undo waits.
    void runUndo();

signals:
    /// The in-flight flag changed.
    void changed();

private:
    QCoro::Task<> undo();

    QPointer<QWidget> m_owner;
    MixScreens m_screens;
};

/// The panel's "Undo last change" row with the hint of why there is nothing to undo.
class UndoEditsRow : public QWidget
{
    Q_OBJECT
public:
    UndoEditsRow(const MixScreens &screens, QWidget *parent = nullptr);

private:
    void refresh();

    MixScreens m_screens;
    UndoLastEditRunner *m_runner;
    QPushButton *m_button;
    QLabel *m_hint;
};

/// The 8-second bar after a vocal edit, with an Undo that keeps working after the screen that showed
/// it went. Nothing without a message bar host above `context`.
void showVocalEditUndoBar(QWidget *context, const MixScreens &screens, VocalEditKind kind);
