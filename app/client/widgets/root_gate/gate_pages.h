#pragma once

#include "main/root_gate_route.h"

#include <QWidget>

#include <functional>

/// The loading screen of the account and arrival checks: the background colour and a centred busy
/// indicator keyed "account-gate-loading".
class GateLoadingPage : public QWidget
{
    Q_OBJECT
public:
    explicit GateLoadingPage(QWidget *parent = nullptr);
};

/// Stands in for a screen another part of the client builds (setup, offline, startup, discovery,
/// wizard, sign-in, join): its kind for the settings blocker, its key, a title and what the gate
/// handed it, in words. Its own issue replaces it.
class GatePlaceholderPage : public QWidget
{
    Q_OBJECT
public:
    GatePlaceholderPage(const GateRoute &route, QWidget *parent = nullptr);
};

/// The key a placeholder of the screen carries ("gate-engine-offline" and so on).
[[nodiscard]] QString gatePageKey(GateScreen screen);
