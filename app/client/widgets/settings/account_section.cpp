/*
 * Shows the account state in settings with the actions that fit it, and guides the user when a
 * deleted account still has to be disconnected by hand at Apple or Google. refresh() rebuilds the
 * whole column from the store's status; it runs on the store's `changed` signal and whenever
 * setBusy() flips the flag. Sign-out, account switch and deletion are coroutines that may outlive
 * the section, so they keep it and the store in QPointers and test them after each wait. Signing
 * in and creating an account both go through a gate page on the root navigator.
 */
#include "widgets/settings/account_section.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "state/account/account_store.h"
#include "widgets/guests/guest_leave_button.h"
#include "widgets/kit/navigator.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/links/url_opener.h"
#include "widgets/settings/settings_kit.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <memory>


namespace {

// Turns a caught exception into text for the log; the user sees authErrorMessage() instead.
// `error` must not be null, since rethrowing a null exception_ptr is undefined. AuthApiError is
// caught first so that its own text() is used.
QString failureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthApiError &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

// Lets the user mark the text with the mouse and copy it, which matters for the web addresses, the
// device ID and the support address.
QLabel *selectable(const QString &text, QWidget *parent, const QString &key = {})
{
    QLabel *label = settingsText(text, parent, key);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

QString appleSignInHelpUrl()
{
    return QStringLiteral(TAVOLUNE_APPLE_SIGNIN_HELP_URL);
}

QString googleConnectionsUrl()
{
    return QStringLiteral(TAVOLUNE_GOOGLE_CONNECTIONS_URL);
}

// ---------------------------------------------------------------- removal guidance

AccountRemovalGuidance::AccountRemovalGuidance(const AccountDeletionResult &result, QWidget *mainWindow)
    : QDialog(mainWindow)
{
    setObjectName(QStringLiteral("account-delete-apple-guidance"));
    setWindowTitle(QStringLiteral("Account deleted"));
    // Closing deletes the dialog, so whoever opened it must hold it in a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    paintSettingsSurface(this);
    auto *column = new QVBoxLayout(this);
    column->addWidget(settingsTitle(QStringLiteral("Account deleted"), this));
    if (result.appleManualRevokeRequired)
        column->addWidget(settingsText(QStringLiteral("Apple hasn't confirmed disconnection. In Apple Account settings, "
                                                      "open Sign in with Apple, choose Tavolune, then delete it."),
                                       this));
    column->addSpacing(12);
    if (result.appleManualRevokeRequired) {
        // The address is shown as text as well as behind the button, so it can still be copied
        // when the browser won't open.
        column->addWidget(selectable(appleSignInHelpUrl(), this));
        QPushButton *button =
            settingsButton(QStringLiteral("Open Apple instructions"), QStringLiteral("account-delete-apple-help"), this);
        connect(button, &QPushButton::clicked, this, [this] { open(appleSignInHelpUrl()); });
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    if (result.googleManualRevokeRequired) {
        column->addWidget(settingsText(QStringLiteral("Google hasn't confirmed the disconnection, and Tavolune won't try "
                                                      "again. Open Google connections, choose Tavolune and remove it."),
                                       this));
        column->addWidget(selectable(googleConnectionsUrl(), this));
        QPushButton *button =
            settingsButton(QStringLiteral("Open Google connections"), QStringLiteral("account-delete-google-help"), this);
        connect(button, &QPushButton::clicked, this, [this] { open(googleConnectionsUrl()); });
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    // Built hidden and placed below the links, as its text points to the link above; open()
    // reveals it.
    m_copyHint = settingsText(QStringLiteral("The page couldn't open. Copy the link above into your browser."), this,
                              QStringLiteral("account-delete-open-failed"));
    m_copyHint->hide();
    column->addWidget(m_copyHint);
    QPushButton *doneButton =
        settingsButton(QStringLiteral("Done"), QStringLiteral("account-delete-guidance-done"), this);
    // Keeps Done from becoming the dialog's default button, so a stray Enter elsewhere in the
    // dialog doesn't dismiss the guidance.
    doneButton->setAutoDefault(false);
    connect(doneButton, &QPushButton::clicked, this, [this] {
        // Has to be set before done(), because closeEvent() refuses a close while it is false.
        m_closing = true;
        done(QDialog::Accepted);
    });
    column->addWidget(doneButton, 0, Qt::AlignRight);
}

void AccountRemovalGuidance::reject()
{
    // Escape does nothing: only the dialog's own buttons close it.
}

// Refuses the window's close button and other outside close requests; only Done raises m_closing
// first.
void AccountRemovalGuidance::closeEvent(QCloseEvent *event)
{
    if (m_closing)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

// Hides QDialog::open() by name, so showing the dialog needs the qualified call used in
// deleteAccount(). Once an address has failed to open, the hint stays visible.
void AccountRemovalGuidance::open(const QString &address)
{
    if (UrlOpener::open(address))
        return;
    m_openFailed = true;
    m_copyHint->show();
}

// ---------------------------------------------------------------- section

AccountSettingsSection::AccountSettingsSection(const SettingsContext &context, QWidget *parent)
    : QWidget(parent)
    , m_store(context.stores.accountStore)
    , m_context(context)
    , m_column(settingsColumn(this))
{
    setObjectName(QStringLiteral("settings-account"));
    // Without a store nothing is connected or requested, and refresh() hides the section.
    if (m_store) {
        // Connected before the requests below are started, so a change they cause already reaches
        // refresh().
        connect(m_store, &AccountStore::changed, this, &AccountSettingsSection::refresh);
        fireAndForget(m_store->refreshAccountDisplay(), QStringLiteral("account display"));
        // The lambda captures nothing and takes the store as a parameter: a coroutine copies its
        // parameters into its frame, whereas captures would live in the closure, which is gone
        // after this block.
        auto recheck = [](QPointer<AccountStore> store) -> QCoro::Task<> {
            if (!store)
                co_return;
            auto checking = store->recheckHostAccount();
            co_await std::move(checking);
        };
        fireAndForget(recheck(m_store), QStringLiteral("host account recheck"));
    }
    // Draws the first state right away instead of waiting for the store to report a change.
    refresh();
}

// Picks the most telling line there is: the email, then the shortened user ID, then a general
// sentence. An email marked private is replaced by a note that it's hidden. Needs a non-null
// m_store, which refresh() has checked.
QString AccountSettingsSection::signedInDetail() const
{
    if (const std::optional<AccountDisplay> display = m_store->accountDisplay(); display && display->email) {
        if (display->isPrivateEmail)
            return QStringLiteral("Apple sign-in, email hidden");
        return ProductCopy::settingsAccountSignedInDetailWithEmail(*display->email);
    }
    if (const std::optional<QString> &id = m_store->userId())
        return ProductCopy::settingsAccountSignedInDetailWithId(shortId(*id));
    return QStringLiteral("This device is signed in to your Tavolune account.");
}

// Clears the column and builds every widget again, so no pointer to a label or button here may be
// kept across a call. A new state needs a status, a detail and its actions in the switch; the code
// below it lays them out.
void AccountSettingsSection::refresh()
{
    clearLayout(m_column);
    setVisible(m_store != nullptr);
    if (!m_store)
        return;
    m_column->addWidget(settingsTitle(QStringLiteral("Account"), this));
    QString status;
    QString detail;
    // A button still to be made: its label, its object name, what a click runs, and whether it
    // gets the red style.
    struct Action
    {
        QString text;
        QString key;
        std::function<void()> run;
        bool destructive = false;
    };
    std::vector<Action> actions;
    // Shared by the signed-out state and by guests whose ID has been absorbed.
    const auto signIn = Action{QStringLiteral("Sign in"), QStringLiteral("account-sign-in"), [this] { openGate(false); }};
    switch (m_store->status()) {
    case AccountStatus::Unknown:
        status = QStringLiteral("Checking…");
        detail = QStringLiteral("Reading this device's saved sign-in.");
        break;
    case AccountStatus::SignedOut:
        status = QStringLiteral("Not signed in");
        detail = QStringLiteral("Sign in or create an account to use online features.");
        actions.push_back(signIn);
        break;
    case AccountStatus::Guest:
        status = QStringLiteral("Using Tavolune without an account");
        detail = QStringLiteral("An account lets your phone or tablet control the computer where you host mixes.");
        // A guest whose ID has been absorbed is offered sign-in, so the gate opens without
        // conversion. With an ID that isn't absorbed, or with none, the button is "Create account"
        // and the gate opens with convertGuid set.
        if (m_store->guid() && m_store->guidAbsorbed())
            actions.push_back(signIn);
        else
            actions.push_back({QStringLiteral("Create account"), QStringLiteral("account-convert"), [this] { openGate(true); }});
        break;
    case AccountStatus::SignedIn:
        status = QStringLiteral("Signed in");
        detail = signedInDetail();
        // signOut() returns a bool that this button has no use for, so a small coroutine awaits it
        // and drops the result. It takes the section as a QPointer parameter, which is kept in the
        // coroutine's frame.
        actions.push_back({QStringLiteral("Sign out"), QStringLiteral("account-sign-out"),
                           [this] { fireAndForget([](QPointer<AccountSettingsSection> s) -> QCoro::Task<> {
                                                      if (!s)
                                                          co_return;
                                                      auto out = s->signOut();
                                                      co_await std::move(out);
                                                  }(this),
                                                  QStringLiteral("account sign-out")); }});
        actions.push_back({QStringLiteral("Switch account"), QStringLiteral("account-switch"),
                           [this] { fireAndForget(switchAccount(), QStringLiteral("account switch")); }});
        actions.push_back({QStringLiteral("Delete account"), QStringLiteral("account-delete"),
                           [this] { fireAndForget(deleteAccount(), QStringLiteral("account deletion")); }, true});
        break;
    }
    QLabel *statusLine = settingsText(status, this, QStringLiteral("account-status"));
    statusLine->setStyleSheet(QStringLiteral("color: white;"));
    m_column->addWidget(statusLine);
    m_column->addWidget(settingsText(detail, this, QStringLiteral("account-detail")));
    // Only guests see the device ID, and only when the store has one.
    if (m_store->status() == AccountStatus::Guest && m_store->guid())
        m_column->addWidget(selectable(ProductCopy::settingsAccountGuestDeviceId(shortId(*m_store->guid())), this,
                                       QStringLiteral("account-device-id")));
    m_column->addWidget(new HostProvenanceBadge(m_context.stores.guestSession, this));
    for (const Action &action : actions) {
        QPushButton *button = settingsButton(action.text, action.key, this);
        // The flag is read while the buttons are built, which is why setBusy() has to rebuild the
        // column.
        button->setEnabled(!m_busy);
        if (action.destructive)
            button->setStyleSheet(
                QStringLiteral("QPushButton { color: %1; border: 1px solid %1; padding: 4px 12px; }").arg(kSettingsRed.name()));
        connect(button, &QPushButton::clicked, this, action.run);
        m_column->addWidget(button, 0, Qt::AlignLeft);
    }
    m_column->addWidget(selectable(QStringLiteral("Need help with your account? Email ") +
                                       QStringLiteral(TAVOLUNE_SUPPORT_EMAIL) + QLatin1Char('.'),
                                   this, QStringLiteral("account-help")));
}

// Returns early when nothing changes, which spares a needless rebuild of the column.
void AccountSettingsSection::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    refresh();
}

// Replaces any onDone and onRouteBack the caller put in `options` with handlers that act on
// `navigator`. The page is returned so that the caller can name it.
QWidget *pushAccountGate(Navigator &navigator, AccountStore &store, AccountGateOptions options,
                         const AccountGateServices &services)
{
    QPointer<Navigator> nav(&navigator);
    // The callback is made before the page exists, so both share this slot, which is filled once
    // the page has been built. The inner QPointer turns null if the page is destroyed.
    auto page = std::make_shared<QPointer<QWidget>>();
    options.onDone = [nav, page] {
        // Pops only while the gate is the top page; otherwise a late onDone would take away some
        // other page.
        if (nav && *page && nav->topPage() == *page)
            nav->pop();
    };
    options.onRouteBack = [nav] {
        if (nav)
            nav->maybePop();
    };
    auto *gate = new AccountGatePage(store, std::move(options), services);
    *page = gate;
    navigator.push(gate);
    return gate;
}

// With `convert` the gate turns the guest into an account, otherwise it signs in; neither offers
// to go on as a guest. Does nothing without a root navigator or a store.
void AccountSettingsSection::openGate(bool convert)
{
    Navigator *navigator = m_context.rootNavigator ? m_context.rootNavigator->navigator() : nullptr;
    if (!navigator || !m_store)
        return;
    AccountGateOptions options;
    options.offerGuest = false;
    options.convertGuid = convert;
    options.title = convert ? QStringLiteral("Create account") : QStringLiteral("Sign in");
    pushAccountGate(*navigator, *m_store, std::move(options), m_context.accountGate)
        ->setObjectName(QStringLiteral("settings-account-gate"));
}

// Gives true only when the store's sign-out finished without throwing, and false when there is no
// store. A failure is logged and shown here, so callers needn't report it again.
QCoro::Task<bool> AccountSettingsSection::signOut()
{
    QPointer<AccountSettingsSection> self(this);
    QPointer<AccountStore> store = m_store;
    if (!store)
        co_return false;
    setBusy(true);
    // Kept so that the log, the message and the return value can all use it after the handler has
    // ended.
    std::exception_ptr failure;
    try {
        auto signingOut = store->signOut();
        co_await std::move(signingOut);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Logged whether or not the section still exists; only the message needs a living widget.
        AppLog::w(QStringLiteral("account"), QStringLiteral("sign-out failed"), failureText(failure));
        if (self)
            settingsSnack(self, authErrorMessage(failure), std::chrono::seconds(4),
                          QStringLiteral("account-sign-out-error"));
    }
    if (self)
        self->setBusy(false);
    co_return !failure;
}

// Signs out, then opens the sign-in gate. The store's status decides rather than signOut()'s
// result: if the account is still signed in, the error is already on screen and no gate opens.
QCoro::Task<> AccountSettingsSection::switchAccount()
{
    QPointer<AccountSettingsSection> self(this);
    auto signingOut = signOut();
    co_await std::move(signingOut);
    if (!self || !self->m_store || self->m_store->status() == AccountStatus::SignedIn)
        co_return;
    self->openGate(false);
}

// Asks first, then deletes, then reports in one of three ways: the guidance dialog, a short
// message, or an error. The section stays busy from the confirmation until the report is done.
QCoro::Task<> AccountSettingsSection::deleteAccount()
{
    QPointer<AccountSettingsSection> self(this);
    auto asking = askConfirm(this, {QStringLiteral("account-delete-dialog"), QStringLiteral("Delete your account?"),
                                    QStringLiteral("This deletes your account for good, and music on your devices "
                                                   "stays. Other computers signed in to this account update when "
                                                   "they're next online."),
                                    QStringLiteral("Keep my account"), QStringLiteral("account-delete-cancel"),
                                    QStringLiteral("Delete permanently"), QStringLiteral("account-delete-confirm"),
                                    true});
    const bool confirmed = co_await std::move(asking);
    // The question may have been open for long, so the section and the store are tested again
    // along with the answer.
    if (!confirmed || !self || !self->m_store)
        co_return;
    Navigator *rootNavigator = m_context.rootNavigator ? m_context.rootNavigator->navigator() : nullptr;
    // Fetched before the deletion, because the section may be gone afterwards and the guidance
    // needs a parent that outlasts it.
    QPointer<QWidget> mainWindow = rootNavigator ? rootNavigator->window() : window();
    QPointer<AccountStore> store = m_store;
    setBusy(true);
    // Stays empty when the deletion throws, so the last branch below runs only with `failure` set.
    std::optional<AccountDeletionResult> result;
    std::exception_ptr failure;
    try {
        auto deleting = store->deleteAccount();
        result = co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (result && (result->appleManualRevokeRequired || result->googleManualRevokeRequired) && mainWindow) {
        // The guidance stays up while the settings and the root screen change under it.
        QPointer<AccountRemovalGuidance> guidance = new AccountRemovalGuidance(*result, mainWindow);
        guidance->QDialog::open();
        // Waits until the user has pressed Done, so the buttons are enabled again only after the
        // guidance has closed.
        co_await qCoro(guidance.data(), &QDialog::finished);
    } else if (result) {
        if (self)
            settingsSnack(self, QStringLiteral("Account deleted."), std::chrono::seconds(4),
                          QStringLiteral("account-delete-done"));
    } else {
        AppLog::w(QStringLiteral("account"), QStringLiteral("account deletion failed"), failureText(failure));
        if (self)
            settingsSnack(self, authErrorMessage(failure), std::chrono::seconds(4), QStringLiteral("account-delete-error"));
    }
    // The section may have been destroyed during the deletion or while the guidance was up, so the
    // flag is cleared only if it's still there.
    if (self)
        self->setBusy(false);
}
