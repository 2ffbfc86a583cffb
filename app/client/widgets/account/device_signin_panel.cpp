/*
 * Drives a phone-approved sign-in from the first request to a signed-in store. run() carries the
 * opening request or a restart, peek() reads progress on a timer, and both hand the snapshot they
 * get to apply(). That method keeps polling while the state is Pending and calls adopt() once it
 * is Approved. m_snapshot holds the engine's last answer and m_local the panel's own phase;
 * rebuild() derives the display from the two.
 */
#include "widgets/account/device_signin_panel.h"

#include "generated/product_copy.h"
#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "state/account/account_store.h"
#include "state/account/engine_device_signin.h"
#include "widgets/guests/payload_qr.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

std::chrono::microseconds nowOf(const Clock &clock)
{
    return clock.now().time_since_epoch();
}

// An exception_ptr can only be examined by rethrowing it. It must not be null, so callers pass one
// only after something was caught.
QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HostSessionError &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

} // namespace

// The backend and the clock are kept by reference and must outlive the panel. Construction sends
// no request; that waits for the first show event.
DeviceSigninPanel::DeviceSigninPanel(AccountStore &store, DeviceSigninBackend &backend, Clock &clock,
                                     std::chrono::milliseconds pollEvery, std::function<void()> onSignedIn,
                                     QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_backend(backend)
    , m_clock(clock)
    , m_pollEvery(pollEvery)
    , m_onSignedIn(std::move(onSignedIn))
    , m_receivedAt(nowOf(clock))
{
    setObjectName(QStringLiteral("device-signin-panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *title = new QLabel(QStringLiteral("Sign in with your phone"), this);
    title->setObjectName(QStringLiteral("device-signin-title"));
    QFont heading = title->font();
    heading.setPointSizeF(heading.pointSizeF() * 1.3);
    heading.setBold(true);
    title->setFont(heading);
    column->addWidget(title);

    m_codeBlock = new QWidget(this);
    auto *block = new QVBoxLayout(m_codeBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(12);
    m_hint = makePlainLabel(QString(), m_codeBlock);
    m_hint->setObjectName(QStringLiteral("device-signin-hint"));
    m_hint->setWordWrap(true);
    block->addWidget(m_hint);
    m_qr = new PayloadQr(QString(), 168, m_codeBlock);
    m_qr->setObjectName(QStringLiteral("device-signin-qr"));
    m_qr->setAccessibleName(QStringLiteral("Code to scan with your phone"));
    block->addWidget(m_qr, 0, Qt::AlignHCenter);
    m_code = makeSelectableLabel(QString(), m_codeBlock);
    m_code->setObjectName(QStringLiteral("device-signin-code"));
    QFont codeFont = m_code->font();
    codeFont.setPointSizeF(codeFont.pointSizeF() * 2);
    codeFont.setBold(true);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    m_code->setFont(codeFont);
    m_code->setAlignment(Qt::AlignHCenter);
    block->addWidget(m_code);
    m_expires = new QLabel(m_codeBlock);
    m_expires->setObjectName(QStringLiteral("device-signin-expires"));
    m_expires->setAlignment(Qt::AlignHCenter);
    block->addWidget(m_expires);
    column->addWidget(m_codeBlock);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("device-signin-status"));
    m_status->setWordWrap(true);
    column->addWidget(m_status);

    m_newCode = new QPushButton(QStringLiteral("Get new code"), this);
    m_newCode->setObjectName(QStringLiteral("device-signin-new-code"));
    column->addWidget(m_newCode, 0, Qt::AlignLeft);
    connect(m_newCode, &QPushButton::clicked, this, [this] {
        fireAndForget(run([this] { return m_backend.restart(); }), QStringLiteral("device sign-in restart"));
    });
    rebuild();
}

// Defined here because destroying m_poll needs the complete Timer type, which the header only
// declares.
DeviceSigninPanel::~DeviceSigninPanel() = default;

bool DeviceSigninPanel::polling() const
{
    return m_poll && m_poll->isActive();
}

void DeviceSigninPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the widget is shown, so the flag keeps hiding and showing
    // again from starting a second sign-in.
    if (m_started)
        return;
    m_started = true;
    fireAndForget(run([this] { return m_backend.begin(); }), QStringLiteral("device sign-in start"));
}

// Sends one request and sorts its outcome into three: a snapshot goes to apply(), an engine that
// is already signed in goes straight to adopt(), and any other failure makes the panel
// Unavailable.
QCoro::Task<> DeviceSigninPanel::run(Request request)
{
    // A request made while another is in flight is dropped, not queued.
    if (m_busy)
        co_return;
    m_busy = true;
    // With an Idle or Pending snapshot the local phase is left as it was; with none, or with one
    // in another state, the panel goes back to Starting.
    if (!m_snapshot || (m_snapshot->state != DeviceSigninState::Idle && m_snapshot->state != DeviceSigninState::Pending))
        m_local = DeviceSigninLocal::Starting;
    rebuild();
    QPointer<DeviceSigninPanel> self(this);
    std::optional<DeviceSigninSnapshot> answer;
    bool alreadySignedIn = false;
    std::exception_ptr failure;
    try {
        auto task = request();
        answer = co_await std::move(task);
    } catch (const HostSessionError &e) {
        alreadySignedIn = e.code() == u"already_signed_in";
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Cleared before the branches below redraw, because rebuild() enables the new-code button from
    // this flag.
    m_busy = false;
    if (answer) {
        apply(std::move(*answer));
    } else if (alreadySignedIn) {
        rebuild();
        co_await adopt();
    } else {
        AppLog::w(AccountStore::kTag, QStringLiteral("device sign-in could not start"), errorText(failure));
        m_snapshot.reset();
        m_local = DeviceSigninLocal::Unavailable;
        if (m_poll)
            m_poll->stop();
        rebuild();
    }
}

void DeviceSigninPanel::apply(DeviceSigninSnapshot snapshot)
{
    m_snapshot = std::move(snapshot);
    // The remaining minutes are counted from this moment, so it is stamped anew with each
    // snapshot.
    m_receivedAt = nowOf(m_clock);
    // A fresh answer from the engine ends a local phase such as Starting.
    m_local.reset();
    // Any state but Pending ends the polling by destroying the timer. Approved then goes on to
    // adoption; the others just stay on display.
    if (m_snapshot->state != DeviceSigninState::Pending) {
        m_poll.reset();
        rebuild();
        if (m_snapshot->state == DeviceSigninState::Approved)
            fireAndForget(adopt(), QStringLiteral("device sign-in adoption"));
        return;
    }
    if (!m_poll) {
        m_poll = m_clock.createTimer();
        connect(m_poll.get(), &Timer::timeout, this,
                [this] { fireAndForget(peek(), QStringLiteral("device sign-in poll")); });
        m_poll->start(m_pollEvery);
    }
    rebuild();
}

QCoro::Task<> DeviceSigninPanel::peek()
{
    // Skipped while a request or an adoption is running, since either one is about to change the
    // state.
    if (m_busy || m_adopting)
        co_return;
    QPointer<DeviceSigninPanel> self(this);
    try {
        auto task = m_backend.peek();
        DeviceSigninSnapshot answer = co_await std::move(task);
        if (self)
            apply(std::move(answer));
    } catch (...) {
        // A failed read is only logged: the last snapshot stays on display and the timer is left
        // alone.
        AppLog::w(AccountStore::kTag, QStringLiteral("device sign-in progress read failed"),
                  errorText(std::current_exception()));
    }
}

// Binds the store to the engine's session. Success takes both a call that did not throw and a
// store that reports SignedIn; anything else ends in AdoptFailed. The guard at the top makes a
// second call return while one is running.
QCoro::Task<> DeviceSigninPanel::adopt()
{
    if (m_adopting || !m_store)
        co_return;
    m_adopting = true;
    m_local = DeviceSigninLocal::Finishing;
    rebuild();
    QPointer<DeviceSigninPanel> self(this);
    // The store pointer and the callback are copied into the coroutine, because the panel may be
    // gone when adoption finishes. A successful sign-in is still reported then, and only the
    // panel's own flag is skipped.
    QPointer<AccountStore> store = m_store;
    std::function<void()> onSignedIn = m_onSignedIn;
    std::exception_ptr failure;
    try {
        auto task = m_backend.adoptInto(*store);
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && store && store->status() == AccountStatus::SignedIn) {
        if (self)
            m_adopting = false;
        if (onSignedIn)
            onSignedIn();
        co_return;
    }
    if (!self)
        co_return;
    if (failure)
        AppLog::e(AccountStore::kTag, QStringLiteral("device sign-in approved but re-sync failed"), errorText(failure));
    else
        AppLog::e(AccountStore::kTag,
                  QStringLiteral("device sign-in approved but the store did not pick up a signed-in engine"));
    m_local = DeviceSigninLocal::AdoptFailed;
    // Clearing the flag lets a later attempt adopt again.
    m_adopting = false;
    rebuild();
}

// Updates the existing widgets in place and creates none, so it can be called after any change of
// state.
void DeviceSigninPanel::rebuild()
{
    const DeviceSigninSnapshot *current = snapshot();
    // `current` may be null. The block below dereferences it, so deviceSigninShowsCode() must
    // answer false when there is no snapshot.
    const bool showsCode = deviceSigninShowsCode(m_local, current);
    m_codeBlock->setVisible(showsCode);
    if (showsCode) {
        setPlainText(m_hint, ProductCopy::deviceSigninScanHint(deviceSigninShownAddress(current->verificationUri)));
        m_qr->setPayload(current->verificationUriComplete.value_or(QString()));
        const QString code = current->userCode.value_or(QString());
        setPlainText(m_code, code);
        m_code->setAccessibleName(ProductCopy::deviceSigninCodeSemantics(code));
        // The second argument is the age of the snapshot: one received two minutes ago passes 120
        // seconds.
        const int minutes = deviceSigninMinutesLeft(current, nowOf(m_clock) - m_receivedAt);
        m_expires->setText(ProductCopy::deviceSigninExpires(minutes));
    }
    const DeviceSigninStatusLine status = deviceSigninStatus(m_local, current);
    m_status->setText(status.text);
    // An error that leaves the code on screen gets the warning colour, and one without a code gets
    // the failure colour. Otherwise the default palette is put back, or the colour of an earlier
    // error would remain.
    const bool warning = showsCode && status.error;
    if (warning || status.error) {
        QPalette palette = m_status->palette();
        palette.setColor(QPalette::WindowText, warning ? QColor(0xFFF5A524) : Palette::failureText);
        m_status->setPalette(palette);
    } else {
        m_status->setPalette(QPalette());
    }
    const bool canRestart = deviceSigninCanRestart(m_local, current);
    m_newCode->setVisible(canRestart);
    m_newCode->setEnabled(!m_busy);
}
