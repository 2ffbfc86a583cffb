#pragma once

#include <QObject>
#include <QString>

#include <chrono>

/// Where a background run shows its short messages: the message bar of a window. Implemented by a
/// QObject (reach it through `qobject_cast<SnackMessenger *>` on a `QPointer`), so a run that outlives
/// its screen finds out the bar is gone instead of writing into it.
class SnackMessenger
{
public:
    /// A message without a stated duration shows this long.
    static constexpr std::chrono::milliseconds kDefaultDuration{4000};

    virtual ~SnackMessenger() = default;
    /// Queues `text` behind the bar on screen; `key` names the bar's widget.
    virtual void showSnack(const QString &text, const QString &key, std::chrono::milliseconds duration) = 0;
    /// Hides the bar on screen.
    virtual void hideSnack() = 0;
};

#define TavoluneSnackMessenger_iid "com.tavolune.app.SnackMessenger"
Q_DECLARE_INTERFACE(SnackMessenger, TavoluneSnackMessenger_iid)
