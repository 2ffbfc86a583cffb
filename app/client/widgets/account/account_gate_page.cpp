/*
 * Builds and runs the sign-in page, which moves between a chooser step and a step for entering the
 * emailed code. The step, busy flag, error and notice are plain members: code changes them and
 * then calls refresh(), which works out what is shown and enabled from them, the options and the
 * account store. Clicks start coroutines that do their work through guarded(), and email and
 * Google sign-ins end in afterSignIn(), which calls onDone. A coroutine can outlast the page, so
 * pointers and callbacks are copied before an await and the page is checked after it.
 */
#include "widgets/account/account_gate_page.h"

#include "generated/product_copy.h"
#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/iso_time.h"
#include "services/account/google_sign_in.h"
#include "state/account/account_screens.h"
#include "state/account/engine_device_signin.h"
#include "widgets/account/device_signin_panel.h"
#include "widgets/account/page_parts.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/plain_text.h"
#include "widgets/kit/wrap_row.h"
#include "widgets/shell/system_back.h"
#include "widgets/style/layout.h"
#include "widgets/style/palette.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

// Caps both the scrolled column and the guest footer, so that the two keep the same width whether
// the footer sits inside the column or is pinned below it.
constexpr int kColumnWidth = 420;

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    return line;
}

// Rethrows the stored exception so that its type picks the wording: a GoogleSignInFailure brings
// its own text, and anything else, such as a std::runtime_error, goes to accountErrorText(). The
// pointer must not be null, as std::rethrow_exception requires.
QString failureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GoogleSignInFailure &e) {
        return e.text();
    } catch (...) {
        return accountErrorText(error);
    }
}

} // namespace

// ---- vault banner ----

VaultUnreadableBanner::VaultUnreadableBanner(Actions actions, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("account-gate-vault-banner"));
    // A plain child widget does not paint its own background, so without this the surface colour
    // set in the palette would not show.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Palette::surface);
    setPalette(palette);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    auto *top = new QHBoxLayout;
    auto *lock = new QLabel(this);
    lock->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(20, 20));
    top->addWidget(lock, 0, Qt::AlignTop);
    m_message = wrappedLabel(QString(), this, "account-gate-vault-message");
    top->addWidget(m_message, 1);
    column->addLayout(top);
    auto *buttons = new QWidget(this);
    auto *row = new WrapRow(buttons);
    m_retry = keyedButton(QStringLiteral("Try again"), "account-gate-vault-retry", buttons);
    m_signIn = keyedButton(QStringLiteral("Sign in"), "account-gate-vault-sign-in", buttons);
    m_continue = keyedButton(QStringLiteral("Continue without signing in"), "account-gate-vault-continue", buttons);
    for (QPushButton *b : {m_retry, m_signIn, m_continue})
        row->addWidget(b);
    column->addWidget(buttons);
    // Each handler holds its own copy of its callback, because `actions` is gone once the
    // constructor returns. The callbacks are run without a check for empty, so the caller has to
    // supply all three.
    connect(m_retry, &QPushButton::clicked, this, [run = actions.retry] { run(); });
    connect(m_signIn, &QPushButton::clicked, this, [run = actions.signIn] { run(); });
    connect(m_continue, &QPushButton::clicked, this, [run = actions.continueWithout] { run(); });
}

// A permanent failure hides "Try again", since another read is not offered, and leaves the other
// two choices. While the page is busy the buttons stay in place but are disabled.
void VaultUnreadableBanner::setState(bool permanent, bool busy)
{
    m_message->setText(permanent ? QStringLiteral("Your saved sign-in couldn't be read on this device. Sign in again, "
                                                  "or continue without signing in.")
                                 : QStringLiteral("Your saved sign-in couldn't be read on this device. Try again, or "
                                                  "sign in again."));
    m_retry->setVisible(!permanent);
    for (QPushButton *b : {m_retry, m_signIn, m_continue})
        b->setEnabled(!busy);
}

// ---- the page ----

AccountGatePage::AccountGatePage(AccountStore &store, AccountGateOptions options, AccountGateServices services,
                                 QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_options(std::move(options))
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("account-gate"));
    setScreenKind(this, ScreenKind::AccountGatePage);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The Back row exists only when the caller supplies onRouteBack. The choice is made once here,
    // and refresh() does not revisit it.
    if (m_options.onRouteBack) {
        auto *bar = new QHBoxLayout;
        bar->setContentsMargins(8, 8, 8, 0);
        auto *back = textButton(QStringLiteral("Back"), "account-gate-route-back", this);
        // In the code step Back stays within the page and returns to the chooser; a second press
        // from there leaves through the caller's callback.
        connect(back, &QPushButton::clicked, this, [this] {
            if (m_step == Step::Code)
                useDifferentEmail();
            else
                m_options.onRouteBack();
        });
        bar->addWidget(back);
        bar->addStretch();
        outer->addLayout(bar);
    }

    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    // The handler starts out empty; refresh() sets it again on each run to suit the current step.
    m_stepBack = new StepBack({}, body, this);
    outer->addWidget(m_stepBack, 1);

    m_scroll = new QScrollArea(body);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is always present keeps the viewport width steady. If it came and went with the
    // content height, the wrapped labels could reflow each time.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->verticalScrollBar()->setObjectName(QStringLiteral("account-gate-scrollbar"));
    bodyLayout->addWidget(m_scroll, 1);

    auto *scrolled = new QWidget;
    auto *centre = new QHBoxLayout(scrolled);
    centre->setContentsMargins(24, 32, 24, 32);
    m_content = new QWidget(scrolled);
    m_content->setMaximumWidth(kColumnWidth);
    m_content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The side stretches centre the column once it reaches its cap. In an 800 px viewport, 752 px
    // remain after the margins, the column takes 420 and each side gets about 166. With 300 px
    // left, the 100 to 2 weighting gives the column about 294.
    centre->addStretch(1);
    centre->addWidget(m_content, 100);
    centre->addStretch(1);
    m_scroll->setWidget(scrolled);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);

    // chooser: banner, framing card
    m_vaultBanner = new VaultUnreadableBanner(
        {[this] { start(retryVault(), "vault retry"); }, [this] { focusSignIn(); },
         [this] { start(continueAsGuest(), "continue without the vault"); }},
        m_content);
    m_column->addWidget(m_vaultBanner);
    m_hostFraming = new QFrame(m_content);
    m_hostFraming->setObjectName(QStringLiteral("account-gate-host-framing"));
    {
        auto *card = new QVBoxLayout(m_hostFraming);
        auto *heading = new QLabel(QStringLiteral("What happens next"), m_hostFraming);
        QFont f = heading->font();
        f.setBold(true);
        heading->setFont(f);
        card->addWidget(heading);
        card->addWidget(wrappedLabel(QStringLiteral("Sign in, wait a few minutes for Tavolune to start the first time, "
                                               "then choose your music folder."),
                                m_hostFraming));
    }
    m_column->addWidget(m_hostFraming);

    m_title = new QLabel(m_content);
    m_title->setObjectName(QStringLiteral("account-gate-title"));
    m_title->setWordWrap(true);
    m_title->setFont(scaledFont(m_title->font(), 1.6, true));
    m_column->addWidget(m_title);

    m_description = wrappedLabel(QStringLiteral("Your account lets your phone control your computer. There's no password, "
                                           "just a code we email you."),
                            m_content, "account-gate-description");
    m_column->addWidget(m_description);

    // Holds only the divider and the email prompt for now. syncPhoneSection() inserts the sign-in
    // panel above them at index 0 when it applies.
    m_phoneSection = new QWidget(m_content);
    {
        auto *section = new QVBoxLayout(m_phoneSection);
        section->setContentsMargins(0, 0, 0, 0);
        section->setSpacing(12);
        section->addWidget(divider(m_phoneSection));
        section->addWidget(wrappedLabel(QStringLiteral("Or use your email"), m_phoneSection, "device-signin-or-email"));
    }
    m_column->addWidget(m_phoneSection);

    m_google = keyedButton(QStringLiteral("Continue with Google"), "account-gate-google", m_content);
    m_google->setMinimumHeight(48);
    connect(m_google, &QPushButton::clicked, this, [this] { start(signInWithGoogle(), "Google sign-in"); });
    m_column->addWidget(m_google);
    m_googleNote = wrappedLabel(QStringLiteral("Google sign-in isn't available here. Use your email instead."), m_content,
                           "account-gate-google-note");
    m_column->addWidget(m_googleNote);

    m_emailBlock = new QWidget(m_content);
    {
        auto *block = new QVBoxLayout(m_emailBlock);
        block->setContentsMargins(0, 0, 0, 0);
        block->addWidget(new QLabel(QStringLiteral("Email address"), m_emailBlock));
        m_email = new QLineEdit(m_emailBlock);
        m_email->setObjectName(QStringLiteral("account-gate-email-field"));
        m_email->setPlaceholderText(QStringLiteral("you@example.com"));
        m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
        connect(m_email, &QLineEdit::returnPressed, this, [this] { start(sendCode(), "send code"); });
        block->addWidget(m_email);
    }
    m_column->addWidget(m_emailBlock);

    m_codeNotice = makePlainLabel(QString(), m_content);
    m_codeNotice->setWordWrap(true);
    m_column->addWidget(m_codeNotice);
    m_code = new QLineEdit(m_content);
    m_code->setObjectName(QStringLiteral("account-gate-code-field"));
    m_code->setPlaceholderText(QStringLiteral("123456"));
    m_code->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(m_code, &QLineEdit::returnPressed, this, [this] { start(verifyCode(), "verify code"); });
    m_column->addWidget(m_code);

    m_send = keyedButton(QStringLiteral("Send code"), "account-gate-send-code", m_content);
    connect(m_send, &QPushButton::clicked, this, [this] { start(sendCode(), "send code"); });
    m_column->addWidget(m_send);
    m_verify = keyedButton(QStringLiteral("Sign in"), "account-gate-verify", m_content);
    connect(m_verify, &QPushButton::clicked, this, [this] { start(verifyCode(), "verify code"); });
    m_column->addWidget(m_verify);

    m_busyIndicator = new QProgressBar(m_content);
    m_busyIndicator->setObjectName(QStringLiteral("account-gate-busy"));
    // An equal minimum and maximum of 0 puts QProgressBar in its indeterminate mode, as no action
    // here reports how far it has got.
    m_busyIndicator->setRange(0, 0);
    m_busyIndicator->setTextVisible(false);
    m_busyIndicator->setFixedSize(24, 4);
    m_column->addWidget(m_busyIndicator, 0, Qt::AlignHCenter);
    m_errorLabel = makePlainLabel(QString(), m_content);
    m_errorLabel->setObjectName(QStringLiteral("account-gate-error"));
    m_errorLabel->setWordWrap(true);
    QPalette errorPalette = m_errorLabel->palette();
    errorPalette.setColor(QPalette::WindowText, Palette::failureText);
    m_errorLabel->setPalette(errorPalette);
    m_column->addWidget(m_errorLabel);

    m_resend = textButton(QStringLiteral("Send new code"), "account-gate-resend", m_content);
    connect(m_resend, &QPushButton::clicked, this, [this] { start(sendCode(), "send new code"); });
    m_column->addWidget(m_resend, 0, Qt::AlignLeft);
    m_changeEmail = textButton(QStringLiteral("Change email"), "account-gate-back", m_content);
    connect(m_changeEmail, &QPushButton::clicked, this, [this] { useDifferentEmail(); });
    m_column->addWidget(m_changeEmail, 0, Qt::AlignLeft);

    m_inlineFooterSlot = new QWidget(m_content);
    auto *slot = new QVBoxLayout(m_inlineFooterSlot);
    // The column already puts its 12 px spacing above the slot, so a top margin of 24 - 12 = 12
    // makes the gap 24 in all, the same as the top margin of the pinned footer. Changing the
    // column spacing keeps that total.
    slot->setContentsMargins(0, 24 - m_column->spacing(), 0, 0);
    m_column->addWidget(m_inlineFooterSlot);

    // Created without a parent because it moves between two homes. Adding it to the inline slot
    // below gives it its first parent, which placeFooter() later compares with the home it wants.
    m_footer = new QWidget;
    m_footer->setMaximumWidth(kColumnWidth);
    m_footer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    {
        auto *footer = new QVBoxLayout(m_footer);
        footer->setContentsMargins(0, 0, 0, 0);
        footer->setSpacing(12);
        footer->addWidget(divider(m_footer));
        m_guest = keyedButton(QString::fromUtf16(kAccountGateGuestButton), "account-gate-guest", m_footer);
        m_guest->setMinimumHeight(48);
        connect(m_guest, &QPushButton::clicked, this, [this] { start(continueAsGuest(), "continue as guest"); });
        footer->addWidget(m_guest);
        auto *note = wrappedLabel(QString::fromUtf16(kAccountGateGuestNote), m_footer);
        note->setAlignment(Qt::AlignHCenter);
        QFont small = note->font();
        // guestFooterEstimate() repeats this size calculation, so the two must change together or
        // the estimate will no longer match the note. A layout scale of 1.5 gives 16.5, rounded to
        // 17 px.
        small.setPixelSize(qRound(11 * layoutTextScale(platformTextScale())));
        note->setFont(small);
        footer->addWidget(note);
    }
    slot->addWidget(m_footer);

    m_join = new QWidget(m_content);
    {
        auto *join = new QVBoxLayout(m_join);
        join->setContentsMargins(0, 0, 0, 0);
        join->addWidget(divider(m_join));
        m_joinButton = keyedButton(QStringLiteral("Join a mix"), "account-gate-join-party", m_join);
        connect(m_joinButton, &QPushButton::clicked, this, [this] { start(joinMix(), "join a mix"); });
        join->addWidget(m_joinButton);
        join->addWidget(wrappedLabel(QStringLiteral("Start here with a join link. No account needed."), m_join));
    }
    m_column->addWidget(m_join);
    m_column->addStretch();

    m_pinnedFooter = new QWidget(body);
    m_pinnedFooter->setObjectName(QStringLiteral("account-gate-guest-footer"));
    auto *pinned = new QHBoxLayout(m_pinnedFooter);
    pinned->setContentsMargins(24, 24, 24, 32);
    // The two stretches leave index 1 free between them, which is where placeFooter() inserts the
    // footer so that it is centred.
    pinned->addStretch(1);
    pinned->addStretch(1);
    bodyLayout->addWidget(m_pinnedFooter, 0);

    // This comes last because refresh() uses widgets made throughout the constructor. With the
    // page as context object, the connection ends when the page is destroyed.
    connect(&store, &AccountStore::changed, this, [this] { refresh(); });
    refresh();
}

AccountGatePage::~AccountGatePage() = default;

// Runs an action that no caller awaits, with a label for fireAndForget(). QCoro tasks start at
// once, so by the time the task arrives here it has already run to its first suspension. That is
// how guarded() can set the busy flag before a click handler returns, and a second click finds it
// set.
void AccountGatePage::start(QCoro::Task<> task, const char *what)
{
    fireAndForget(std::move(task), QString::fromUtf8(what));
}

// Works out the footer's height from fonts and text rather than from the live widget, whose size
// depends on where it is currently placed. The decision to pin therefore does not feed back into
// itself.
double AccountGatePage::guestFooterEstimate(double width) const
{
    const QFont buttonFont = m_guest->font();
    QFont noteFont = font();
    noteFont.setPixelSize(qRound(11 * layoutTextScale(platformTextScale())));
    auto measure = [](const QFont &f) {
        return [f](const QString &text, double w) -> double {
            const QFontMetrics metrics(f);
            // The width is cut to whole pixels and kept at 1 or more, so a page not yet laid out
            // still gives a valid rectangle. The large height leaves the wrapped text room to
            // grow.
            return metrics.boundingRect(QRect(0, 0, std::max(1, int(w)), 100000), Qt::TextWordWrap, text).height();
        };
    };
    return accountGateGuestFooterHeight(width, {measure(buttonFont), measure(noteFont)});
}

void AccountGatePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Placement depends on the page's size, so it is worked out again whenever the page is shown
    // or resized.
    placeFooter();
    if (m_started)
        return;
    // Set before the sign-in check, so hiding and showing the page again does not bring another
    // silent attempt, even if the first showing did not qualify for one.
    m_started = true;
    if (m_store && m_store->providerHint() == AccountProviderHint::Google && m_store->status() != AccountStatus::SignedIn)
        afterFrame(this, [this] { start(silentGoogle(), "silent Google sign-in"); });
}

void AccountGatePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeFooter();
}

// Chooses between two homes for the single footer widget: pinned under the scroll area, or inline
// at the end of the column. It is pinned only if the guest choice is offered and
// accountGateGuestFooterPinned() agrees, given the height, the estimate and the on-screen
// keyboard.
void AccountGatePage::placeFooter()
{
    const bool offered = m_step == Step::Chooser && m_options.offerGuest;
    const bool keyboardUp = !QGuiApplication::inputMethod()->keyboardRectangle().isEmpty();
    const double available = m_stepBack->height();
    const bool pinned =
        offered && accountGateGuestFooterPinned(available, guestFooterEstimate(m_stepBack->width()), keyboardUp);
    QWidget *home = pinned ? m_pinnedFooter : m_inlineFooterSlot;
    // Moves the footer only when its home changes, so repeated refreshes and resizes leave the
    // layouts alone.
    if (m_footer->parentWidget() != home) {
        if (pinned)
            static_cast<QHBoxLayout *>(home->layout())->insertWidget(1, m_footer, 100);
        else
            home->layout()->addWidget(m_footer);
        // Changing a widget's parent hides it in Qt, so it has to be shown again. After that, the
        // visibility of the two homes decides whether it is seen.
        m_footer->show();
    }
    m_footerPinned = pinned;
    m_pinnedFooter->setVisible(pinned);
    m_inlineFooterSlot->setVisible(offered && !pinned);
    auto *centre = static_cast<QHBoxLayout *>(m_scroll->widget()->layout());
    // The pinned footer brings its own 24 px top margin, so the scrolled content gives up its
    // bottom margin while the footer is pinned.
    centre->setContentsMargins(24, 32, 24, pinned ? 0 : 32);
}

// Brings the whole page into line with the current state and can be called at any time. It does
// nothing once the store is gone, so the widgets then keep their last look.
void AccountGatePage::refresh()
{
    if (!m_store)
        return;
    const bool chooser = m_step == Step::Chooser;
    const AccountStore &store = *m_store;
    const auto &vault = store.vaultReadFailure();
    // The banner waits while the account status is Unknown, and it goes away once the user is
    // signed in or has chosen to continue without the saved sign-in.
    const bool showVault = chooser && vault && !store.continuedWithoutVault()
                           && store.status() != AccountStatus::SignedIn && store.status() != AccountStatus::Unknown;
    m_vaultBanner->setVisible(showVault);
    if (showVault)
        m_vaultBanner->setState(vault->permanent, m_busy);
    m_hostFraming->setVisible(chooser && m_options.showHostFraming);
    m_title->setText(chooser ? m_options.title.value_or(QStringLiteral("Your Tavolune account"))
                             : QStringLiteral("Check your email"));
    for (QWidget *w : std::initializer_list<QWidget *>{m_description, m_emailBlock, m_send, m_google, m_join})
        w->setVisible(chooser);
    // Narrows what the loop above set: the join block also needs a callback to run.
    m_join->setVisible(chooser && bool(m_options.onJoinMix));
    const bool googleAvailable = m_services.google && m_services.google->isAvailable();
    // Set apart from the other buttons because it also depends on the adapter. When Google is
    // unavailable the button stays visible but disabled, with the note below it.
    m_google->setEnabled(googleAvailable && !m_busy);
    m_googleNote->setVisible(chooser && !googleAvailable);
    for (QWidget *w : std::initializer_list<QWidget *>{m_codeNotice, m_code, m_verify, m_resend, m_changeEmail})
        w->setVisible(!chooser);
    // A notice left by sendCode() takes precedence; without one, the hint is built from the
    // address in the email field.
    if (!chooser)
        setPlainText(m_codeNotice, m_notice.value_or(ProductCopy::accountCodeEntryHint(m_email->text().trimmed())));
    for (QWidget *w : std::initializer_list<QWidget *>{m_email, m_code, m_send, m_verify, m_resend, m_changeEmail,
                                                       m_guest, m_joinButton})
        w->setEnabled(!m_busy);
    m_busyIndicator->setVisible(m_busy);
    m_errorLabel->setVisible(m_error.has_value());
    setPlainText(m_errorLabel, m_error.value_or(QString()));
    m_stepBack->setBack(chooser ? std::function<void()>() : [this] { useDifferentEmail(); });
    syncPhoneSection();
    placeFooter();
}

// Creates or removes the phone panel to match the state. It needs the chooser step, a host
// session, an account not signed in, and both the sign-in factory and the clock.
void AccountGatePage::syncPhoneSection()
{
    const bool shown = m_step == Step::Chooser && m_store && m_store->hostSession()
                       && m_store->status() != AccountStatus::SignedIn && m_services.makeDeviceSignin
                       && m_services.clock;
    m_phoneSection->setVisible(shown);
    if (!shown) {
        // Deleting the panel clears the QPointer, so a later call builds a new one, for example
        // after going to the code step and back. If there is no panel, this deletes null, which
        // has no effect.
        delete m_phonePanel.data();
        return;
    }
    if (m_phonePanel)
        return;
    // Kept when the panel is deleted, so a panel built later carries on with the same sign-in
    // object.
    if (!m_deviceSignin)
        m_deviceSignin = m_services.makeDeviceSignin();
    m_phonePanel = new DeviceSigninPanel(*m_store, *m_deviceSignin, *m_services.clock, 2s, m_options.onDone,
                                         m_phoneSection);
    static_cast<QVBoxLayout *>(m_phoneSection->layout())->insertWidget(0, m_phonePanel);
}

void AccountGatePage::setBusy(bool busy)
{
    m_busy = busy;
    refresh();
}

void AccountGatePage::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    refresh();
}

// Runs one action with the page marked busy and returns true if it finished without throwing. On
// failure it logs, shows an error and returns false, so callers need no try block. Callers test
// m_busy themselves beforehand. Without a describe function the text comes from
// authErrorMessage().
QCoro::Task<bool> AccountGatePage::guarded(Action action, Describe describe, Diagnose diagnostic)
{
    m_busy = true;
    m_error.reset();
    refresh();
    QPointer<AccountGatePage> self(this);
    std::exception_ptr failure;
    try {
        // The action may be a coroutine lambda whose captures live in the lambda object, not in
        // its coroutine frame. The `action` parameter keeps that object alive until the await
        // ends.
        auto task = action();
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (self)
            setBusy(false);
        co_return true;
    }
    // Logged before the page is checked, so a failure is recorded even if the page has closed in
    // the meantime.
    AppLog::w(AccountStore::kTag, QStringLiteral("account gate action failed"),
              diagnostic ? diagnostic(failure) : AppLogDetail(failureText(failure)));
    if (self) {
        // The flag is cleared directly because setError() refreshes anyway, so both changes appear
        // in one update.
        m_busy = false;
        setError(describe ? describe(failure) : authErrorMessage(failure));
    }
    co_return false;
}

QCoro::Task<> AccountGatePage::sendCode()
{
    // The return key and the buttons lead to the same coroutine, so this test keeps a second
    // request from starting while one is running.
    if (m_busy || !m_store)
        co_return;
    const QString email = m_email->text().trimmed();
    if (email.isEmpty()) {
        setError(QStringLiteral("Enter your email address."));
        co_return;
    }
    QPointer<AccountStore> store = m_store;
    QPointer<AccountGatePage> self(this);
    auto task = guarded([store, email]() -> QCoro::Task<> {
        if (!store)
            throw std::runtime_error("the account store is gone");
        co_await store->requestSignInCode(email);
    });
    const bool sent = co_await std::move(task);
    if (!sent || !self)
        co_return;
    // The step changes only after the request succeeded; a failure leaves the user where they were
    // with the error shown. "Send new code" takes the same path while already in the code step.
    m_step = Step::Code;
    m_notice = ProductCopy::accountCodeSent(email);
    refresh();
    // Focus comes after refresh(), which is what makes the code field visible.
    m_code->setFocus();
}

QCoro::Task<> AccountGatePage::verifyCode()
{
    if (m_busy || !m_store)
        co_return;
    const QString code = m_code->text().trimmed();
    if (code.isEmpty()) {
        setError(QStringLiteral("Enter the code from your email."));
        co_return;
    }
    // The address field is hidden in the code step but keeps its text, so this is the address that
    // sendCode() used.
    const QString email = m_email->text().trimmed();
    QPointer<AccountStore> store = m_store;
    QPointer<AccountGatePage> self(this);
    auto task = guarded([store, email, code]() -> QCoro::Task<> {
        if (!store)
            throw std::runtime_error("the account store is gone");
        co_await store->signInWithCode(email, code);
    });
    const bool signedIn = co_await std::move(task);
    if (signedIn && self)
        co_await afterSignIn();
}

// The shared ending for email and Google sign-ins. It runs after the busy flag has been cleared,
// so the conversion can go through guarded() again. If that conversion fails, its error stays on
// the page and onDone is not called.
QCoro::Task<> AccountGatePage::afterSignIn()
{
    if (!m_store)
        co_return;
    QPointer<AccountGatePage> self(this);
    // Copied because the callback may destroy the page, and m_options with it, while it is still
    // running.
    const std::function<void()> onDone = m_options.onDone;
    if (m_options.convertGuid && m_store->guid()) {
        QPointer<AccountStore> store = m_store;
        auto task = guarded([store]() -> QCoro::Task<> {
            if (!store)
                throw std::runtime_error("the account store is gone");
            co_await store->convertGuidToAccount();
        });
        const bool converted = co_await std::move(task);
        if (!converted || !self)
            co_return;
    }
    if (onDone)
        onDone();
}

QCoro::Task<> AccountGatePage::signInWithGoogle()
{
    if (m_busy || !m_store || !m_services.google)
        co_return;
    struct Attempt
    {
        QString id = newAccountDiagnosticNonce();
        QString startedAt;
        QString tokenAt;
        bool cancelled = false;
    };
    // Shared by the coroutine and the lambdas below, so that they see the same id, times and
    // cancelled flag across the awaits.
    auto attempt = std::make_shared<Attempt>();
    Clock &clock = m_services.clock ? *m_services.clock : Clock::system();
    attempt->startedAt = formatIsoUtc(clock.now());
    // Logs one step of the attempt under a common id. A successful run logs started,
    // native_token_acquired and server_session_adopted. The last also carries the times, so
    // tokenAt must be filled in before it is logged.
    auto stage = [attempt, &clock](const char *name, std::optional<json::object> error = std::nullopt) {
        json::object detail{{"stage", name},
                            {"attempt", attempt->id.toStdString()},
                            {"process", accountSessionProcessNonce().toStdString()},
                            {"flow", "interactive"},
                            {"platform", "linux"}};
        if (std::string_view(name) == "server_session_adopted") {
            detail["native_token_acquired"] = true;
            detail["started_at"] = attempt->startedAt.toStdString();
            detail["native_token_acquired_at"] = attempt->tokenAt.toStdString();
            detail["server_session_adopted_at"] = formatIsoUtc(clock.now()).toStdString();
        }
        if (error)
            detail["error"] = *error;
        AppLog::i(AccountStore::kTag, QStringLiteral("google_sign_in_stage"), detail);
    };
    stage("started");
    QPointer<AccountStore> store = m_store;
    // The adapter and the clock are held without ownership, so both must stay alive until the
    // attempt ends, even if the page closes first.
    GoogleSignInAdapter *google = m_services.google;
    QPointer<AccountGatePage> self(this);
    auto task = guarded(
        [store, google, attempt, stage, &clock]() -> QCoro::Task<> {
            auto obtain = google->obtainIdToken();
            const std::optional<QString> token = co_await std::move(obtain);
            if (!token) {
                // No token counts as a cancelled attempt, not an error. The action returns
                // normally, so guarded() reports true, and this flag is what keeps afterSignIn()
                // from running.
                attempt->cancelled = true;
                stage("provider_returned_no_token");
                co_return;
            }
            // A token that is present but empty is a failure, unlike a missing one, and goes
            // through the error path.
            if (token->isEmpty())
                throw GoogleSignInNoIdToken();
            attempt->tokenAt = formatIsoUtc(clock.now());
            stage("native_token_acquired");
            if (!store)
                throw std::runtime_error("the account store is gone");
            co_await store->signInWithGoogleIdToken(*token);
            stage("server_session_adopted");
        },
        [](const std::exception_ptr &error) { return googleSignInErrorMessage(error); },
        [stage](const std::exception_ptr &error) {
            json::object diagnostic = googleSignInDiagnostic(error);
            stage("failed", diagnostic);
            return AppLogDetail(diagnostic);
        });
    const bool ok = co_await std::move(task);
    if (ok && self && !attempt->cancelled)
        co_await afterSignIn();
}

// Tries to sign a returning Google user in without asking. It handles its own errors instead of
// using guarded(), because a failure here is only logged and the user simply sees the normal
// choices.
QCoro::Task<> AccountGatePage::silentGoogle()
{
    if (m_busy || !m_store || !m_services.google || !m_services.google->isAvailable())
        co_return;
    QPointer<AccountGatePage> self(this);
    QPointer<AccountStore> store = m_store;
    setBusy(true);
    bool signedIn = false;
    try {
        auto attempt = m_services.google->attemptSilentIdToken();
        const std::optional<QString> token = co_await std::move(attempt);
        if (token && store) {
            co_await store->signInWithGoogleIdToken(*token);
            signedIn = true;
        }
    } catch (...) {
        AppLog::w(AccountStore::kTag, QStringLiteral("silent Google re-sign-in failed"),
                  AppLogDetail(googleSignInDiagnostic(std::current_exception())));
    }
    if (!self)
        co_return;
    // Cleared before afterSignIn(), which sets the flag again for its own work.
    setBusy(false);
    if (signedIn) {
        AppLog::i(AccountStore::kTag, QStringLiteral("returning Google user re-signed silently"));
        co_await afterSignIn();
    }
}

QCoro::Task<> AccountGatePage::continueAsGuest()
{
    if (m_busy || !m_store)
        co_return;
    QPointer<AccountStore> store = m_store;
    const std::function<void()> onDone = m_options.onDone;
    auto task = guarded([store]() -> QCoro::Task<> {
        if (!store)
            throw std::runtime_error("the account store is gone");
        co_await store->continueAsGuest();
    });
    // The page is not checked here: onDone is a local copy, so it still runs if the store's change
    // has already closed the page.
    if (co_await std::move(task) && onDone)
        onDone();
}

QCoro::Task<> AccountGatePage::retryVault()
{
    if (m_busy || !m_store)
        co_return;
    QPointer<AccountStore> store = m_store;
    const std::function<void()> onDone = m_options.onDone;
    // guarded() reports only that nothing was thrown, so the result of the read comes back through
    // this shared flag. If the read finishes with false, the page stays open without an error and
    // onDone is not called.
    auto cameBack = std::make_shared<bool>(false);
    auto task = guarded([store, cameBack]() -> QCoro::Task<> {
        if (!store)
            throw std::runtime_error("the account store is gone");
        *cameBack = co_await store->retryVaultRead();
    });
    if (co_await std::move(task) && *cameBack && onDone)
        onDone();
}

QCoro::Task<> AccountGatePage::joinMix()
{
    if (m_busy || !m_options.onJoinMix)
        co_return;
    // The callback is itself the action, so its failures appear on the page like the others. It
    // does not need the account store, and onDone is not called afterwards.
    auto task = guarded(m_options.onJoinMix);
    co_await std::move(task);
}

void AccountGatePage::focusSignIn()
{
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const QPoint at = m_email->mapTo(m_scroll->widget(), QPoint(0, 0));
    // Aims to leave 32 px above the field, within the bar's range. With a range of 0 to 300, a
    // field at 500 gives 468, held to 300, and a field at 20 gives -12, held to 0.
    const int target = std::clamp(at.y() - 32, bar->minimum(), bar->maximum());
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(200);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    // The page's clock ends the scroll, so that the focus follows at a known moment.
    Clock &clock = m_services.clock ? *m_services.clock : Clock::system();
    m_focusTimer = clock.singleShot(200ms);
    // The animation deletes itself when it stops, which may happen before the timer fires, so it
    // is watched through a QPointer.
    QPointer<QPropertyAnimation> running(animation);
    connect(m_focusTimer.get(), &Timer::timeout, this, [this, running, target] {
        if (running)
            running->stop();
        // Set outright because the animation may be stopped just short of its end.
        m_scroll->verticalScrollBar()->setValue(target);
        m_email->setFocus(Qt::OtherFocusReason);
    });
}

// Returns to the chooser and drops the code, error and notice, but keeps the address so that it
// can be corrected. It is ignored while busy, so the step does not change under a running request.
void AccountGatePage::useDifferentEmail()
{
    if (m_busy)
        return;
    m_step = Step::Chooser;
    m_error.reset();
    m_notice.reset();
    m_code->clear();
    refresh();
}
