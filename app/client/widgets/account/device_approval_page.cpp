/*
 * Runs the approval of another computer's sign-in as a state machine: setStep() records the step
 * and rebuild() swaps the page body for the widgets of that step. The constructor starts lookup(),
 * which leads to the prompt, and the prompt's buttons start approve(), deny() or switchAccount().
 * Grant calls take their access token from the account store through throughStore(), and a failed
 * call ends in fail(). The coroutines hold a QPointer to the page and check it after waiting,
 * because the page can be destroyed while a call is pending.
 */
#include "widgets/account/device_approval_page.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "state/account/account_screens.h"
#include "state/account/account_store.h"
#include "widgets/account/page_parts.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kApprovalColumnWidth = 420;

QLabel *plainLine(const QString &text, QWidget *parent, const char *key)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setWordWrap(true);
    label->setObjectName(QString::fromUtf8(key));
    return label;
}

/// Runs one device grant call with a fresh access token; fails when the store is gone.
template<class Call>
QCoro::Task<> throughStore(QPointer<AccountStore> store, Call call)
{
    // Thrown inside the coroutine, so the caller meets it at its co_await and handles a missing
    // store like a failed grant call.
    if (!store)
        throw AuthApiError(QStringLiteral("no_session"), std::nullopt, QStringLiteral("the account store is gone"));
    // The store's callback has to return JSON, but a grant call returns nothing, so a JSON null
    // stands in and is discarded. A caller that needs an answer, as lookup() does, has its call
    // write it into a captured variable.
    auto task = store->authorized([call = std::move(call)](QString token) -> QCoro::Task<json::value> {
        auto inner = call(std::move(token));
        co_await std::move(inner);
        co_return json::value(nullptr);
    });
    co_await std::move(task);
}

/// The probe's answer; a failed probe is logged and reads as not found.
QCoro::Task<bool> probeHost(DeviceApprovalPresence presence, QString hostInstallId)
{
    // Every failure is caught here, so awaiting this task needs no handler of its own and a broken
    // network browse cannot spoil the approval.
    try {
        auto probe = presence(std::move(hostInstallId));
        const bool found = co_await std::move(probe);
        co_return found;
    } catch (...) {
        AppLog::w(QStringLiteral("account"), QStringLiteral("device approval: LAN browse failed"),
                  FatalHandler::describe(std::current_exception()));
        co_return false;
    }
}

} // namespace

DeviceApprovalPage::DeviceApprovalPage(AccountStore &store, DeviceApprovalLink link, Calls calls,
                                       DeviceApprovalLoggedPlatforms &loggedPlatforms, std::function<void()> onDone,
                                       QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_link(std::move(link))
    , m_calls(std::move(calls))
    , m_loggedPlatforms(loggedPlatforms)
    , m_onDone(std::move(onDone))
{
    QVBoxLayout *column = centredScrollColumn(this, kApprovalColumnWidth, 16);
    QWidget *content = column->parentWidget();
    content->setObjectName(QStringLiteral("device-approve-page"));
    auto *title = new QLabel(QStringLiteral("Approve sign-in"), content);
    title->setObjectName(QStringLiteral("device-approve-title"));
    title->setFont(scaledFont(title->font(), 1.5, true));
    column->addWidget(title);
    m_body = new QWidget(content);
    column->addWidget(m_body);
    // The stretch takes the spare height, which keeps the title and body at the top.
    column->addStretch(1);
    m_column = column;

    // rebuild() replaces an existing body, so m_body and m_column must be set first; the empty
    // widget above serves this first swap. lookup() comes last because a QCoro task starts running
    // at once and may change the step.
    rebuild();
    fireAndForget(lookup(), QStringLiteral("device approval lookup"));
}

DeviceApprovalPage::~DeviceApprovalPage() = default;

bool DeviceApprovalPage::far() const
{
    // Either sign of closeness is enough: the server's sameNetwork or the local probe. With
    // sameNetwork false and m_nearby true the result is false, so the computer counts as close;
    // with no view and no probe answer yet it counts as far.
    return !(m_view && m_view->sameNetwork == true) && !m_nearby;
}

void DeviceApprovalPage::setStep(Step step)
{
    m_step = step;
    rebuild();
}

// m_message is set before the step changes, because setStep() redraws at once and the Error body
// reads it.
void DeviceApprovalPage::fail(const std::exception_ptr &failure)
{
    AppLog::w(QStringLiteral("account"), QStringLiteral("device approval failed"), FatalHandler::describe(failure));
    m_message = deviceApprovalMessage(failure);
    setStep(Step::Error);
}

QCoro::Task<> DeviceApprovalPage::lookup()
{
    QPointer<DeviceApprovalPage> self(this);
    const DeviceApprovalLink link = m_link;
    const DeviceGrantApi grants = m_calls.grants;
    // The probe starts before the grant lookup and runs alongside it, so the prompt need not wait
    // for a slow network browse. Its answer is collected at the end.
    auto probe = probeHost(m_calls.presence, link.hostInstallId);
    std::optional<DeviceGrantView> view;
    std::exception_ptr failure;
    try {
        // `view` is captured by reference; it lives in this coroutine's frame, which stays alive
        // until the call has been awaited.
        auto ask = throughStore(m_store, [&view, grants, link](QString token) -> QCoro::Task<> {
            auto lookupTask = grants.lookup(link, std::move(token));
            view = co_await std::move(lookupTask);
        });
        co_await std::move(ask);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        if (failure) {
            fail(failure);
        } else {
            m_view = view;
            setStep(Step::Prompt);
        }
    }
    const bool found = co_await std::move(probe);
    // A late probe answer redraws whatever step is current. On the prompt, a positive answer
    // removes the distance warning and enables Approve; after a failed lookup the answer is
    // dropped and the error stays.
    if (self && !failure) {
        m_nearby = found;
        rebuild();
    }
}

// Approves the grant first and pairs second. Only a failed grant call leads to the Error step;
// from then on the sign-in is approved, so a missing payload, a distant computer or a failed
// pairing ends in DoneUnpaired.
QCoro::Task<> DeviceApprovalPage::approve()
{
    QPointer<DeviceApprovalPage> self(this);
    setStep(Step::Working);
    const DeviceApprovalLink link = m_link;
    const DeviceGrantApi grants = m_calls.grants;
    try {
        auto ask = throughStore(m_store, [grants, link](QString token) { return grants.approve(link, std::move(token)); });
        co_await std::move(ask);
    } catch (...) {
        if (self)
            fail(std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    const std::optional<JoinPayload> payload = link.joinPayload();
    // far() is read after the grant call has returned, so a probe answer that arrived in the
    // meantime still counts.
    if (!payload || far()) {
        setStep(Step::DoneUnpaired);
        co_return;
    }
    setStep(Step::Pairing);
    // Stays false when the pairer throws, which turns the exception into the unpaired outcome
    // below.
    bool joined = false;
    try {
        auto pair = m_calls.pairer(*payload);
        joined = co_await std::move(pair);
    } catch (...) {
        AppLog::w(QStringLiteral("account"), QStringLiteral("same-gesture pairing threw"),
                  FatalHandler::describe(std::current_exception()));
    }
    if (self)
        setStep(joined ? Step::DonePaired : Step::DoneUnpaired);
}

// Follows the same path as approve() up to the grant call, then stops at Denied without any
// pairing.
QCoro::Task<> DeviceApprovalPage::deny()
{
    QPointer<DeviceApprovalPage> self(this);
    setStep(Step::Working);
    const DeviceApprovalLink link = m_link;
    const DeviceGrantApi grants = m_calls.grants;
    try {
        auto ask = throughStore(m_store, [grants, link](QString token) { return grants.deny(link, std::move(token)); });
        co_await std::move(ask);
    } catch (...) {
        if (self)
            fail(std::current_exception());
        co_return;
    }
    if (self)
        setStep(Step::Denied);
}

// Sets no step on success, so the page keeps showing Working; only a failure, including a store
// that is already gone, moves it on to Error.
QCoro::Task<> DeviceApprovalPage::switchAccount()
{
    QPointer<DeviceApprovalPage> self(this);
    setStep(Step::Working);
    // The route replaces the page with the sign-in gate once the store is signed out.
    try {
        if (!m_store)
            throw AuthApiError(QStringLiteral("no_session"), std::nullopt, QStringLiteral("the account store is gone"));
        auto out = m_store->signOut();
        co_await std::move(out);
    } catch (...) {
        if (self)
            fail(std::current_exception());
    }
}

// Builds the body from the members alone, so it can run at any time for the current step. State
// that must outlast a redraw, such as m_farConfirmed, therefore lives in the page and not in a
// widget.
void DeviceApprovalPage::rebuild()
{
    // A step can change inside a click on the body's own button: the old body leaves the page now
    // and is deleted once that click has returned.
    QWidget *old = m_body;
    // The new body takes its parent from the old one, so this must happen before the old one is
    // detached. replaceWidget() keeps the place between title and stretch.
    m_body = new QWidget(old->parentWidget());
    m_column->replaceWidget(old, m_body);
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    const QString hostName = m_view ? m_view->hostName : QString();
    const auto progress = [&](const QString &text) {
        column->addWidget(plainLine(text, m_body, "device-approve-status"));
        auto *spinner = new QProgressBar(m_body);
        // A range of 0 to 0 makes Qt show a busy bar with no percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setMaximumSize(48, 6);
        column->addWidget(spinner);
    };
    const auto outcome = [&](const QString &text, bool error) {
        QLabel *status = plainLine(text, m_body, "device-approve-status");
        if (error) {
            QPalette palette = status->palette();
            palette.setColor(QPalette::WindowText, Palette::failureText);
            status->setPalette(palette);
        }
        column->addWidget(status);
        QPushButton *done = keyedButton(QStringLiteral("Done"), "device-approve-close", m_body);
        connect(done, &QPushButton::clicked, this, [this] {
            if (m_onDone)
                m_onDone();
        });
        column->addWidget(done, 0, Qt::AlignLeft);
    };

    switch (m_step) {
    case Step::Checking:
        progress(QStringLiteral("Checking the sign-in code…"));
        break;
    case Step::Prompt:
        buildPrompt(column);
        break;
    case Step::Working:
        progress(QStringLiteral("One moment…"));
        break;
    case Step::Pairing:
        progress(ProductCopy::deviceApprovePairing(hostName));
        break;
    case Step::DonePaired:
        outcome(ProductCopy::deviceApproveDonePaired(hostName), false);
        break;
    case Step::DoneUnpaired:
        outcome(ProductCopy::deviceApproveDoneUnpaired(hostName), false);
        break;
    case Step::Denied:
        outcome(ProductCopy::deviceApproveDeniedDone(hostName), false);
        break;
    case Step::Error:
        // The fallback text covers an empty m_message.
        outcome(m_message.value_or(
                    QStringLiteral("Couldn't finish this. Check your internet connection and scan the code again.")),
                true);
        break;
    }
}

void DeviceApprovalPage::buildPrompt(QVBoxLayout *column)
{
    // Requires m_view. The Prompt step is set only in lookup(), right after m_view is assigned.
    const DeviceGrantView &view = *m_view;
    QLabel *prompt = plainLine(ProductCopy::deviceApprovePrompt(view.hostName), m_body, "device-approve-prompt");
    prompt->setFont(scaledFont(prompt->font(), 1.2, true));
    column->addWidget(prompt);
    column->addWidget(plainLine(deviceApprovalPlatformLine(view.platform, m_link.userCode, m_loggedPlatforms), m_body,
                                "device-approve-platform"));
    // Without a store the account line is built with no user id.
    const std::optional<QString> userId = m_store ? m_store->userId() : std::nullopt;
    column->addWidget(
        plainLine(deviceApprovalAccountLine(view.account, userId), m_body, "device-approve-account"));
    QPushButton *switchButton = textButton(QStringLiteral("Not you? Sign out"), "device-approve-switch-account", m_body);
    connect(switchButton, &QPushButton::clicked, this,
            [this] { fireAndForget(switchAccount(), QStringLiteral("device approval sign-out")); });
    column->addWidget(switchButton, 0, Qt::AlignLeft);

    // Created before the checkbox so that the checkbox's handler can capture it, but added to the
    // layout further down, below the warning.
    QPushButton *approveButton = keyedButton(QStringLiteral("Approve"), "device-approve-approve", m_body);
    if (far()) {
        QLabel *warning = plainLine(QStringLiteral("Only approve a computer that's in front of you. Couldn't tell "
                                                   "that this phone is on the same Wi-Fi as it."),
                                    m_body, "device-approve-far-warning");
        QPalette palette = warning->palette();
        palette.setColor(QPalette::WindowText, QColor(0xFFF5A524));
        warning->setPalette(palette);
        column->addWidget(warning);
        auto *confirm = new QCheckBox(QStringLiteral("It's right here"), m_body);
        confirm->setObjectName(QStringLiteral("device-approve-far-confirm"));
        // Restores an earlier tick, since a late probe answer rebuilds the prompt and with it this
        // checkbox. The button below takes its enabled state from the same flag.
        confirm->setChecked(m_farConfirmed);
        connect(confirm, &QCheckBox::toggled, this, [this, approveButton](bool on) {
            m_farConfirmed = on;
            approveButton->setEnabled(on);
        });
        column->addWidget(confirm, 0, Qt::AlignLeft);
        approveButton->setEnabled(m_farConfirmed);
    }
    connect(approveButton, &QPushButton::clicked, this,
            [this] { fireAndForget(approve(), QStringLiteral("device approval")); });
    column->addWidget(approveButton);
    QPushButton *denyButton = textButton(QStringLiteral("Not me"), "device-approve-deny", m_body);
    connect(denyButton, &QPushButton::clicked, this,
            [this] { fireAndForget(deny(), QStringLiteral("device approval deny")); });
    column->addWidget(denyButton, 0, Qt::AlignLeft);
}
