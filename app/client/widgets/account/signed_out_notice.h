#pragma once

#include "state/account/account_store.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class OverlayBanner;

/// Shows the account store's queued sign-out notice as a banner at the top of whatever screen is up,
/// with "Dismiss" and "Sign in"; passes the screen it wraps through unchanged.
class SignedOutNotice : public QWidget
{
    Q_OBJECT
public:
    /// Opens the sign-in gate as a page of its own (titled "Sign in", no guest offer) over the store.
    using OpenSignIn = std::function<void(AccountStore &store)>;

    SignedOutNotice(AccountStore *store, QString supportEmail, OpenSignIn openSignIn, QWidget *child,
                    QWidget *parent = nullptr);

    /// Follows another store (or none).
    void setStore(AccountStore *store);
    [[nodiscard]] const std::optional<SignOutNotice> &shown() const { return m_shown; }

private:
    void sync();
    void apply();
    void signIn(const SignOutNotice &notice);

    QPointer<AccountStore> m_store;
    QString m_supportEmail;
    OpenSignIn m_openSignIn;
    QWidget *m_child;
    std::optional<SignOutNotice> m_shown;
    QPointer<OverlayBanner> m_banner;
};
