#pragma once

#include <QWidget>

#include <functional>

class MorvantMonitor;
class NavigatorKey;
class QDialog;

/// Makes the host's guest-access section (not collapsible) for the invite dialog.
using GuestSectionFactory = std::function<QWidget *(QWidget *parent)>;

/// Opens the invite dialog over `over` (the root navigator when it is one); it deletes itself.
/// Without a section factory the dialog holds only its close button.
QDialog *showDockInviteDialog(QWidget *over, const GuestSectionFactory &makeGuestSection = {});

/// Serves the desktop host's Dock commands on the morvant channel: start and stop through the
/// monitor, invite through the dialog. `canInvite` and `monitor` must outlive the handler.
void installMorvantDockHandler(NavigatorKey &rootNavigator, std::function<bool()> canInvite, MorvantMonitor &monitor,
                               GuestSectionFactory makeGuestSection = {});
