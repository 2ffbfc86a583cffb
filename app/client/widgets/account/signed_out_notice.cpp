#include "widgets/account/signed_out_notice.h"

#include "state/account/account_screens.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/overlay_layer.h"

#include <QVBoxLayout>

SignedOutNotice::SignedOutNotice(AccountStore *store, QString supportEmail, OpenSignIn openSignIn, QWidget *child,
                                 QWidget *parent)
    : QWidget(parent)
    , m_supportEmail(std::move(supportEmail))
    , m_openSignIn(std::move(openSignIn))
    , m_child(child)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
    setStore(store);
}

void SignedOutNotice::setStore(AccountStore *store)
{
    if (store == m_store.data())
        return;
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = store;
    if (store)
        connect(store, &AccountStore::changed, this, &SignedOutNotice::sync);
    sync();
}

void SignedOutNotice::sync()
{
    // Never in the middle of a build: the banner goes up once the events now queued are handled.
    afterFrame(this, [this] { apply(); });
}

void SignedOutNotice::apply()
{
    const std::optional<SignOutNotice> notice = m_store ? m_store->signOutNotice() : std::nullopt;
    if (notice == m_shown && (m_banner || !notice))
        return;
    OverlayLayer *layer = nearestOverlayLayer(m_child);
    if (!layer)
        return;
    if (m_banner && layer->currentBanner() == m_banner)
        layer->hideBanner();
    m_banner = nullptr;
    m_shown = notice;
    if (!notice)
        return;
    BannerSpec spec;
    spec.key = QStringLiteral("account-signed-out-notice");
    spec.text = signOutNoticeText(notice->reason, m_supportEmail);
    QPointer<SignedOutNotice> self(this);
    const SignOutNotice shown = *notice;
    spec.actions.push_back({QStringLiteral("Dismiss"), QStringLiteral("account-signed-out-notice-dismiss"),
                            [self, shown] {
                                if (self && self->m_store)
                                    self->m_store->dismissSignOutNotice(shown);
                            }});
    spec.actions.push_back({QStringLiteral("Sign in"), QStringLiteral("account-signed-out-notice-sign-in"),
                            [self, shown] {
                                if (self)
                                    self->signIn(shown);
                            }});
    m_banner = layer->showBanner(spec);
}

void SignedOutNotice::signIn(const SignOutNotice &notice)
{
    QPointer<AccountStore> store = m_store;
    if (!store)
        return;
    store->dismissSignOutNotice(notice);
    if (store && store->status() != AccountStatus::SignedIn && m_openSignIn)
        m_openSignIn(*store);
}
