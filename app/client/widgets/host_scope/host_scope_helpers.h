#pragma once

#include "main/app_stores.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class HostScope;
class OncePerHost;

/// The red notice a host shows once: `text` for 30 s with "Dismiss" (`dismissKey`), through the
/// nearest message bar host of `from`, the first time `signature` is claimed on the current host.
/// Without a message bar host the claim is given back, so a later check can show it.
void showOncePerHostNotice(OncePerHost &claims, const QString &signature, QWidget *from, const QString &text,
                           const QString &key, const QString &dismissKey);

/// Reloads a screen when a new host first answers: on every rise of the scope's arrival counter a
/// queued call runs `loadForHost` if the screen still exists then. Owned by the screen (a child).
class HostArrivalReload : public QObject
{
    Q_OBJECT
public:
    HostArrivalReload(HostScope &scope, QWidget *screen, std::function<void()> loadForHost);

private:
    QPointer<QWidget> m_screen;
    std::function<void()> m_loadForHost;
};

/// Holds one child made by a factory and makes it anew (deleting the old one) at every change of
/// the scope's epoch, so nothing a screen kept from one host survives into the next.
class HostScopedSubtree : public QWidget
{
    Q_OBJECT
public:
    using Factory = std::function<QWidget *(QWidget *parent)>;
    HostScopedSubtree(HostScope &scope, Factory factory, QWidget *parent = nullptr);
    [[nodiscard]] QWidget *child() const { return m_child; }

private:
    void rebuild();

    Factory m_factory;
    QPointer<QWidget> m_child;
};

/// The root wrapper: while it lives, the scope finds the host-scoped stores of `stores` through it
/// (and it marks the root as mounted); when it goes, it removes that source.
class HostScopeBinding : public QWidget
{
    Q_OBJECT
public:
    HostScopeBinding(HostScope &scope, const AppStores &stores, QWidget *child, QWidget *parent = nullptr);
    ~HostScopeBinding() override;

private:
    QPointer<HostScope> m_scope;
    AppStores m_stores;
};
