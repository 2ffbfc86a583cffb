#pragma once

#include <QWidget>

#include <functional>

class MorvantMonitor;
class NavigatorKey;
class QDialog;

/// The host's Guests section; the account and guest pages fill it in.
class GuestAccessSection : public QWidget
{
    Q_OBJECT
public:
    explicit GuestAccessSection(QWidget *parent = nullptr);
};

/// Opens the invite dialog over `over` (the root navigator when it is one); it deletes itself.
QDialog *showDockInviteDialog(QWidget *over);

/// Serves the desktop host's Dock commands on the morvant channel: start and stop through the
/// monitor, invite through the dialog. `canInvite` and `monitor` must outlive the handler.
void installMorvantDockHandler(NavigatorKey &rootNavigator, std::function<bool()> canInvite, MorvantMonitor &monitor);
