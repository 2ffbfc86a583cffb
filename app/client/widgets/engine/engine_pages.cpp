/*
 * Builds three full-window pages shown while the audio engine can't be used: a startup screen, a
 * setup page and an offline page. The startup screen turns a set of facts into text once. The
 * setup page throws its content away and rebuilds it whenever the monitor reports a change or a
 * retry starts or ends. The offline page builds its widgets once, and its handlers change member
 * state and then call refresh() to show it. Commands run as coroutines that mark the page busy,
 * await a reply and check that the page still exists before touching it.
 */
#include "widgets/engine/engine_pages.h"

#include "generated/product_copy.h"
#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "services/engine_link/failure_copy.h"
#include "services/host/host_address.h"
#include "services/morvant/morvant_copy.h"
#include "services/morvant/morvant_monitor.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/failures/failure_details.h"
#include "widgets/kit/busy_spinner.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Makes a page paint itself in the app's dark colour. Child widgets inherit the palette, so text
// without a colour of its own turns white as well.
void paintBackground(QWidget *page)
{
    // A plain QWidget doesn't paint its Window colour unless this is on; with the palette alone
    // the parent would show through.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Palette::background);
    palette.setColor(QPalette::WindowText, Qt::white);
    page->setPalette(palette);
}

// Shared maker for the wrapped text on these pages. The key becomes the object name, by which the
// widget can be found. The colour goes into the palette rather than a style sheet, so a caller can
// recolour the label later, as refresh() does with the start message.
QLabel *label(const QString &text, QWidget *parent, const QString &key = {}, const QColor &color = Qt::white,
              int pointSize = 0, bool bold = false)
{
    QLabel *out = makePlainLabel(text, parent);
    out->setWordWrap(true);
    out->setObjectName(key);
    QPalette palette = out->palette();
    palette.setColor(QPalette::WindowText, color);
    out->setPalette(palette);
    QFont font = out->font();
    // A size of 0 means "keep the inherited size"; QFont rejects point sizes of zero or less.
    if (pointSize > 0)
        font.setPointSize(pointSize);
    font.setBold(bold);
    out->setFont(font);
    return out;
}

BusySpinner *spinner(QWidget *parent, int size = 24)
{
    return new BusySpinner(size, parent);
}

/// A borderless text button readable on the dark background.
QPushButton *textButton(const QString &text, const QString &key, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // The name() of a colour is its "#rrggbb" form, which fits the style sheet. lighter(170)
    // multiplies the brightness by 1.7 to lift the accent off the dark background.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 0; }")
                              .arg(Palette::accent.lighter(170).name()));
    return button;
}

QFrame *engineDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    return line;
}

/// A scrolling column at most `maxWidth` wide, centred on the page; returns the column's layout.
QVBoxLayout *centredColumn(QWidget *page, int maxWidth)
{
    // The layers are page, scroll area, holder, body. The holder takes the full width and the body
    // inside it holds the column. Callers reach the body through parentWidget() of the returned
    // layout and use it as the parent of their widgets.
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAutoFillBackground(false);
    // Neither the scroll area nor its viewport fills itself, so they don't lay a colour of their
    // own over the page's background.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto *holder = new QWidget(scroll);
    auto *row = new QHBoxLayout(holder);
    row->addStretch(1);
    auto *body = new QWidget(holder);
    body->setMaximumWidth(maxWidth);
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The stretch of 100 against 1 on each side gives the body nearly all the width until it
    // reaches its maximum; the rest is then shared by the two sides. With maxWidth 560 on a page
    // 1000 wide, about 220 is left on each side.
    row->addWidget(body, 100);
    row->addStretch(1);
    scroll->setWidget(holder);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    return column;
}

// Also supplies the "State:" line of the offline page's diagnostics, so a change of wording here
// shows up in the details too.
QString offlineHeading(OfflineVariant variant)
{
    // There is no default case, so a compiler that checks enum switches can point out a new
    // variant. EngineNotRunning breaks out to the final return, which also covers a value outside
    // the enum.
    switch (variant) {
    case OfflineVariant::EngineNotRunning:
        break;
    case OfflineVariant::WorkerStalled:
        return QStringLiteral("Mixing didn't start");
    case OfflineVariant::ConnectionLost:
        return QStringLiteral("Lost contact with the audio engine");
    }
    return QStringLiteral("The audio engine isn't running");
}

// budgetExhausted matters only for WorkerStalled; the other variants ignore it.
QString offlineBody(OfflineVariant variant, bool budgetExhausted)
{
    switch (variant) {
    case OfflineVariant::EngineNotRunning:
        break;
    case OfflineVariant::WorkerStalled:
        return budgetExhausted ? QStringLiteral("Mixing stopped after repeated crashes.")
                               : QStringLiteral("The audio engine is running. Restart mixing to try again.");
    case OfflineVariant::ConnectionLost:
        return QStringLiteral("Close Tavolune and open it again.");
    }
    return QStringLiteral("It usually starts when you sign in to your computer.");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Startup screen

EngineStartupScreen::EngineStartupScreen(const StartupScreenFacts &facts, QWidget *parent)
    : QWidget(parent)
{
    // The facts are read once, during construction. The stretches above and below the body keep it
    // in the vertical middle of the page.
    setObjectName(QStringLiteral("engine-startup-screen"));
    paintBackground(this);
    auto *outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto *body = new QWidget(this);
    body->setMaximumWidth(520);
    auto *column = new QVBoxLayout(body);
    column->addWidget(spinner(body, 48), 0, Qt::AlignHCenter);
    QLabel *line = label(lineFor(facts), body, QStringLiteral("engine-startup-line"));
    line->setAlignment(Qt::AlignCenter);
    column->addWidget(line);
    // The patience note is created only when the facts ask for it, so a short wait shows just the
    // spinner and one line.
    if (facts.longWaitHint) {
        QLabel *note = label(patienceNoteFor(facts.engineOnThisComputer), body, QStringLiteral("engine-startup-note"),
                             Palette::muted);
        note->setAlignment(Qt::AlignCenter);
        column->addWidget(note);
    }
    outer->addWidget(body, 0, Qt::AlignHCenter);
    outer->addStretch(1);
}

// Picks the line for the furthest stage reached, so the order of the tests matters. With both
// connected and workerStarting true on this computer, the result is "Starting mixing…"; testing
// connected first would hide the later stage.
QString EngineStartupScreen::lineFor(const StartupScreenFacts &facts)
{
    if (facts.engineOnThisComputer) {
        if (facts.workerStarting)
            return QStringLiteral("Starting mixing…");
        if (facts.connected)
            return QStringLiteral("Waiting for the audio engine to finish starting…");
        if (facts.reconnecting)
            return QStringLiteral("Reconnecting to the audio engine…");
        return QStringLiteral("Starting Tavolune…");
    }
    // For a remote host the two later stages share one line, and the last line speaks of looking
    // for a host rather than starting the app.
    if (facts.workerStarting || facts.connected)
        return QStringLiteral("Connected to the host. Waiting for it to finish starting…");
    if (facts.reconnecting)
        return QStringLiteral("Reconnecting to the host…");
    return QStringLiteral("Looking for the host…");
}

QString EngineStartupScreen::patienceNoteFor(bool onThisComputer)
{
    return onThisComputer ? QStringLiteral("This can take a few minutes, especially the first time after you install.")
                          : QStringLiteral("This can take a few minutes.");
}

// ---------------------------------------------------------------------------------------------
// Setup page

EngineSetupPage::EngineSetupPage(MorvantMonitor &monitor, std::function<void()> sendFeedback, QWidget *parent)
    : QWidget(parent)
    , m_monitor(monitor)
    , m_sendFeedback(std::move(sendFeedback))
{
    // The monitor is kept by reference and read at every rebuild, so it must outlive the page.
    // m_column has to exist before the first rebuild(), which puts the content into it.
    setObjectName(QStringLiteral("engine-setup-page"));
    setScreenKind(this, ScreenKind::EngineSetupPage);
    setEngineSetupMonitor(this, &monitor);
    paintBackground(this);
    m_column = centredColumn(this, 560);
    // With the page as receiver, Qt drops this connection when the page is destroyed, so a later
    // change can't reach a dead page.
    connect(&monitor, &MorvantMonitor::changed, this, &EngineSetupPage::rebuild);
    rebuild();
}

// Rounds to the nearest whole percent, with halves going away from zero: 0.256 gives "26%", and
// 0.125 becomes 12.5 and then "13%".
QString EngineSetupPage::progressValueText(double fraction)
{
    return QString::number(static_cast<long long>(std::round(fraction * 100.0))) + QLatin1Char('%');
}

// Replaces the whole content from the monitor's current page and status plus m_busy and m_failure.
// Anything that must survive a rebuild has to live in a member or in the monitor, since widgets
// made here last only until the next call.
void EngineSetupPage::rebuild()
{
    if (m_content) {
        // Later: a button of the old content may be the one whose click is running.
        m_column->removeWidget(m_content);
        // The old content stays a child of the page until the event loop deletes it, so without
        // hiding it would still be drawn along with the new one.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(m_column->parentWidget());
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_column->insertWidget(0, m_content);
    // Adds the bottom stretch once. On the first build the layout holds only the new content, so
    // the count is 1. Later the old content is taken out and the new one goes in at index 0, ahead
    // of the stretch, which makes the count 2.
    if (m_column->count() == 1)
        m_column->addStretch(1);

    const MorvantPage page = m_monitor.page();
    const std::optional<MorvantStatus> &status = m_monitor.status();
    QString heading;
    QString body;
    bool failure = false;
    bool steps = true;
    // Sets the heading and two flags. With failure set, the body text, buttons and details are
    // built and the progress part is skipped. With steps cleared, as for Removing, the time
    // estimate, step lines and notices are left out and the bar shows no amount.
    switch (page) {
    case MorvantPage::SetupFailed:
        failure = true;
        heading = QStringLiteral("Setup didn't finish");
        // A missing status falls through to the general text, as does any failure class other than
        // "download_failed".
        body = status && status->failureClass == QStringLiteral("download_failed")
                   ? QStringLiteral("Setup stopped because a download kept failing. Check your internet connection, "
                                    "wait a few minutes, then try again.")
                   : QStringLiteral("Setup stopped before it finished. Try again, or check the details.");
        break;
    case MorvantPage::StartFailed:
        failure = true;
        heading = QStringLiteral("Tavolune couldn't start");
        body = QStringLiteral("The engine isn't running. Try again, or send feedback with the details.");
        break;
    case MorvantPage::UninstallFailed:
        failure = true;
        heading = QStringLiteral("Uninstall didn't finish");
        body = QStringLiteral("Retry uninstall to remove Tavolune again, or use Try again to start the engine. Send "
                              "feedback with the details.");
        break;
    case MorvantPage::Removing:
        steps = false;
        heading = QStringLiteral("Removing Tavolune");
        break;
    case MorvantPage::Updating:
        heading = QStringLiteral("Updating the engine");
        break;
    case MorvantPage::SettingUp:
    case MorvantPage::None:
        heading = QStringLiteral("Finishing setup");
        break;
    }
    column->addWidget(label(heading, m_content, QStringLiteral("engine-setup-title"), Qt::white, 20, true));

    if (failure) {
        column->addWidget(label(body, m_content, QStringLiteral("engine-setup-body")));
        auto *actions = new QHBoxLayout;
        // While a command runs, text stands in for both command buttons, so a second one can't be
        // started from here, even if the monitor triggers a rebuild in the meantime. Feedback
        // stays available.
        if (m_busy) {
            actions->addWidget(label(QStringLiteral("Trying again…"), m_content, QStringLiteral("engine-setup-busy")));
        } else {
            auto *tryAgain = new QPushButton(QStringLiteral("Try again"), m_content);
            tryAgain->setObjectName(QStringLiteral("engine-setup-try-again"));
            connect(tryAgain, &QPushButton::clicked, this, [this] { fireAndForget(run(false)); });
            actions->addWidget(tryAgain);
            if (page == MorvantPage::UninstallFailed) {
                auto *retry = new QPushButton(QStringLiteral("Retry uninstall"), m_content);
                retry->setObjectName(QStringLiteral("engine-setup-retry-uninstall"));
                connect(retry, &QPushButton::clicked, this, [this] { fireAndForget(run(true)); });
                actions->addWidget(retry);
            }
        }
        QPushButton *feedback = textButton(QStringLiteral("Send feedback"),
                                           QStringLiteral("engine-setup-send-feedback"), m_content);
        connect(feedback, &QPushButton::clicked, this, [this] {
            if (m_sendFeedback)
                m_sendFeedback();
        });
        actions->addWidget(feedback);
        actions->addStretch(1);
        column->addLayout(actions);
        if (m_failure)
            column->addWidget(label(helperCommandFailureText(m_failure->kind), m_content,
                                    QStringLiteral("engine-setup-error"), Palette::failureText));
        // The diagnostics are collected again at each rebuild and include the outcome of the last
        // command, so the details match the error line above them.
        auto *details = new FailureDetails(helperDiagnostics(m_monitor, m_failure), false,
                                           QStringLiteral("Show details"), QStringLiteral("Hide details"), m_content);
        details->setObjectName(QStringLiteral("engine-setup-details"));
        column->addWidget(details);
        return;
    }

    if (steps)
        column->addWidget(label(QStringLiteral("This can take several minutes."), m_content,
                                QStringLiteral("engine-setup-body"), Palette::muted));
    if (steps && status) {
        if (status->label)
            column->addWidget(label(*status->label, m_content, QStringLiteral("engine-setup-step-label")));
        // The count line needs both numbers; when either is absent the line is left out, while the
        // step label can still appear.
        if (status->step && status->steps)
            column->addWidget(
                label(ProductCopy::macHelperSetupStep(QString::number(*status->step), QString::number(*status->steps)),
                      m_content, QStringLiteral("engine-setup-step-count"), Palette::muted));
    }
    auto *bar = new QProgressBar(m_content);
    bar->setObjectName(QStringLiteral("engine-setup-progress"));
    bar->setTextVisible(false);
    bar->setAccessibleName(QStringLiteral("Setup progress"));
    // The range of 1000 gives the bar steps of a tenth of a percent: 0.256 becomes 256. The clamp
    // is needed because QProgressBar ignores a value outside its range; 1.2 becomes 1000 and fills
    // the bar.
    if (steps && status && status->fraction) {
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(std::lround(std::clamp(*status->fraction, 0.0, 1.0) * 1000)));
        bar->setAccessibleDescription(progressValueText(*status->fraction));
    } else {
        // Equal limits of 0 turn QProgressBar into a busy indicator, used when the amount done
        // isn't known.
        bar->setRange(0, 0);
    }
    column->addWidget(bar);
    if (steps && status)
        for (const MorvantNotice &notice : status->notices)
            column->addWidget(label(notice.message, m_content, QStringLiteral("engine-setup-notice")));
}

// Runs one of the two monitor commands. The first rebuild shows the busy text and clears the old
// error; the second reads the monitor's page afresh, as it may have changed during the wait, and
// shows the new outcome.
QCoro::Task<> EngineSetupPage::run(bool retryUninstall)
{
    // The page can be destroyed while the command is awaited. This pointer then turns null, and
    // the coroutine must return without touching a member.
    QPointer self(this);
    m_busy = true;
    m_failure.reset();
    rebuild();
    // A named task: a temporary chosen by ?: inside co_await is destroyed twice by this compiler.
    QCoro::Task<MorvantCommandOutcome> command = retryUninstall ? m_monitor.retryUninstall() : m_monitor.tryAgain();
    const MorvantCommandOutcome outcome = co_await std::move(command);
    if (!self)
        co_return;
    m_busy = false;
    // An empty outcome means success, so this assignment also leaves the error line out on the
    // next rebuild.
    m_failure = outcome;
    rebuild();
}

// ---------------------------------------------------------------------------------------------
// Offline page

EngineOfflinePage::EngineOfflinePage(QString address, OfflineVariant variant, std::optional<QString> workerHealth,
                                     MorvantMonitor *monitor, EngineOfflineActions actions, Clock &clock,
                                     QWidget *parent)
    : QWidget(parent)
    , m_address(std::move(address))
    , m_variant(variant)
    , m_workerHealth(variant == OfflineVariant::WorkerStalled ? std::move(workerHealth) : std::nullopt)
    , m_monitor(monitor)
    , m_actions(std::move(actions))
    , m_clock(clock)
{
    setObjectName(QStringLiteral("engine-offline-page"));
    setScreenKind(this, ScreenKind::EngineOfflinePage);
    paintBackground(this);
    QVBoxLayout *column = centredColumn(this, 560);
    QWidget *body = column->parentWidget();
    // The health text is kept only for WorkerStalled, so this can be true only there. An absent
    // value compares unequal to the string and gives false.
    const bool exhausted = m_workerHealth == QStringLiteral("degraded");
    column->addWidget(
        label(offlineHeading(variant), body, QStringLiteral("engine-offline-title"), Qt::white, 20, true));
    column->addWidget(label(offlineBody(variant, exhausted), body, QStringLiteral("engine-offline-body")));

    auto *statusRow = new QHBoxLayout;
    // The spinner and status label start without content; refreshStatusLine() sets the text and
    // decides whether the spinner shows.
    m_statusSpinner = spinner(body);
    m_statusSpinner->setObjectName(QStringLiteral("engine-offline-spinner"));
    statusRow->addWidget(m_statusSpinner);
    m_statusLine = label({}, body, QStringLiteral("engine-offline-status"), Palette::muted);
    statusRow->addWidget(m_statusLine, 1);
    column->addLayout(statusRow);

    // The engine can be started only through the monitor and only when the address is a loopback
    // one, meaning this computer. A stalled worker is restarted through an action instead, so that
    // button doesn't depend on the address.
    const bool canStartEngine = variant != OfflineVariant::WorkerStalled && m_monitor
                                && addressIsLoopbackHost(m_address);
    const bool canStartWorker = variant == OfflineVariant::WorkerStalled;
    if (canStartEngine || canStartWorker) {
        m_startButton = new QPushButton(
            canStartWorker ? QStringLiteral("Restart mixing") : QStringLiteral("Start engine"), body);
        m_startButton->setObjectName(QStringLiteral("engine-offline-start"));
        // canStartWorker is a local of the constructor and is captured by value, because the click
        // comes long after the constructor has returned.
        connect(m_startButton, &QPushButton::clicked, this,
                [this, canStartWorker] { fireAndForget(canStartWorker ? restartWorker() : startEngine()); });
        column->addWidget(m_startButton, 0, Qt::AlignLeft);
    }
    m_message = label({}, body, QStringLiteral("engine-offline-start-message"));
    column->addWidget(m_message);
    // The text is fixed by the variant here. Only its visibility changes later, following
    // m_watchdogFired.
    m_watchdogLine = label(variant == OfflineVariant::WorkerStalled
                               ? QStringLiteral("Mixing was asked to restart but still hasn't come back.")
                               : QStringLiteral("The audio engine still hasn't connected."),
                           body, QStringLiteral("engine-offline-watchdog"), Palette::failureText);
    column->addWidget(m_watchdogLine);
    column->addWidget(engineDivider(body));
    column->addWidget(label(QStringLiteral("If this keeps happening, email ") + QStringLiteral(TAVOLUNE_SUPPORT_EMAIL)
                                + QStringLiteral(" and include the details below."),
                            body, QStringLiteral("engine-offline-support"), Palette::muted));
    m_details = new FailureDetails(QString(), false, QStringLiteral("Details"), {}, body);
    m_details->setObjectName(QStringLiteral("engine-offline-details"));
    column->addWidget(m_details);
    column->addWidget(engineDivider(body));
    QPushButton *another = textButton(QStringLiteral("Find another host"), QStringLiteral("engine-offline-find-host"),
                                      body);
    connect(another, &QPushButton::clicked, this, [this] {
        if (m_actions.findAnotherHost)
            m_actions.findAnotherHost();
    });
    column->addWidget(another, 0, Qt::AlignLeft);
    column->addStretch(1);

    // Looking up the folder may throw. The reason is then stored in place of the path, so the page
    // still opens and the diagnostics say why no path is given.
    if (m_actions.supportDirectory) {
        try {
            m_logFolder = m_actions.supportDirectory() + QStringLiteral("/app_log");
        } catch (const std::exception &e) {
            m_logFolder = QStringLiteral("unavailable (") + QString::fromUtf8(e.what()) + QLatin1Char(')');
        }
    }
    // Registered after the status widgets exist, since the callback writes to them. A retry update
    // redraws only the status line and leaves the details as they are.
    if (m_actions.watchConnectRetry)
        m_actions.watchConnectRetry(this, [this] { refreshStatusLine(); });
    if (m_monitor)
        connect(m_monitor, &MorvantMonitor::changed, this, &EngineOfflinePage::refresh);
    // Brings the widgets in line with the initial state: the message and watchdog lines were
    // created visible by default, and the details were created empty.
    refresh();
}

EngineOfflinePage::~EngineOfflinePage() = default;

// Builds the text from current state on each call. The first three lines are always there; health,
// last start attempt, monitor report and log folder follow only when present.
QString EngineOfflinePage::diagnostics() const
{
    QList<std::optional<QString>> lines{
        m_variant == OfflineVariant::ConnectionLost ? QStringLiteral("Tavolune: engine stopped answering mid-session")
                                                    : QStringLiteral("Tavolune first launch: engine unreachable"),
        QStringLiteral("Engine address: ") + m_address,
        QStringLiteral("State: ") + offlineHeading(m_variant),
    };
    if (m_workerHealth)
        lines.append(QStringLiteral("Mix worker health: ") + *m_workerHealth);
    if (m_startDetail)
        lines.append(QStringLiteral("Last start attempt: ") + *m_startDetail);
    if (m_monitor)
        lines.append(helperDiagnostics(*m_monitor));
    if (m_logFolder)
        lines.append(QStringLiteral("App log: ") + *m_logFolder);
    return joinDetails(lines);
}

// Chooses the line by priority: a retry in progress comes first whatever the variant, then the
// text for a lost or absent engine, then the two texts for a stalled worker.
void EngineOfflinePage::refreshStatusLine()
{
    const ConnectRetryStatus retry = m_actions.connectRetry ? m_actions.connectRetry() : ConnectRetryStatus{};
    bool spin = true;
    QString text;
    if (retry.attempts > 0) {
        // The cast drops fractions of a second: 1900 ms gives 1, while 900 ms gives 0 and picks
        // the text without a delay. A negative wait also counts as under one second.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(retry.nextRetryIn).count();
        text = seconds < 1 ? ProductCopy::engineReconnecting(QString::number(retry.attempts))
                           : ProductCopy::engineReconnectingWithDelay(QString::number(retry.attempts),
                                                                      static_cast<int>(seconds));
    } else if (m_variant != OfflineVariant::WorkerStalled) {
        text = QStringLiteral("Still trying to connect…");
    } else if (m_workerHealth == QStringLiteral("degraded")) {
        // The only case that hides the spinner: this text asks the user to act rather than wait.
        spin = false;
        text = QStringLiteral("Restart mixing to try again.");
    } else {
        text = QStringLiteral("Waiting for mixing to start…");
    }
    m_statusLine->setText(text);
    m_statusSpinner->setVisible(spin);
}

// Copies the state members into the widgets and changes no state itself. Code that alters the busy
// flag, start message, start detail or watchdog flag has to call this afterwards, or the page
// keeps showing old values.
void EngineOfflinePage::refresh()
{
    refreshStatusLine();
    // Variants that offer no start action have no button, hence the test.
    if (m_startButton)
        m_startButton->setEnabled(!m_busy);
    m_message->setVisible(m_startMessage.has_value());
    m_message->setText(m_startMessage.value_or(QString()));
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText, m_startFailed ? Palette::failureText : Palette::muted);
    m_message->setPalette(palette);
    m_watchdogLine->setVisible(m_watchdogFired);
    m_details->setDetails(diagnostics());
}

// Call before awaiting a start command. It clears every trace of the previous attempt and disables
// the button through refresh(), so a second click can't overlap the running command. Each path
// that continues on a live page must end in endStart(), or the button stays disabled.
void EngineOfflinePage::beginStart()
{
    // Drops a timer left by an earlier attempt first; otherwise its timeout could show the warning
    // during the new one.
    m_watchdog.reset();
    m_busy = true;
    m_startMessage.reset();
    m_startFailed = false;
    m_startDetail.reset();
    m_watchdogFired = false;
    refresh();
}

// Records the result and enables the button again. The message is for the page, while the detail
// goes only into the diagnostics.
void EngineOfflinePage::endStart(const QString &message, bool failed, const std::optional<QString> &detail)
{
    m_busy = false;
    m_startMessage = message;
    m_startFailed = failed;
    m_startDetail = detail;
    // Success means only that the command was accepted, not that the connection is back. A timer
    // is therefore started, and if the page is still open when it runs out, the watchdog line
    // appears. After a failure the message already tells the user, so no timer is needed.
    if (!failed) {
        m_watchdog = m_clock.singleShot(kWatchdog);
        connect(m_watchdog.get(), &Timer::timeout, this, [this] {
            m_watchdogFired = true;
            refresh();
        });
    }
    refresh();
}

QCoro::Task<> EngineOfflinePage::startEngine()
{
    if (!m_monitor)
        co_return;
    // Guards the wait below: if the page closes before the command returns, self is null and
    // endStart() must not run.
    QPointer self(this);
    beginStart();
    const MorvantCommandOutcome outcome = co_await m_monitor->startEngine();
    if (!self)
        co_return;
    // An empty outcome is success. Otherwise its kind selects the text shown to the user and its
    // raw message goes into the details.
    if (!outcome)
        endStart(QStringLiteral("Starting the audio engine. This can take a few minutes, and this screen closes when "
                                "it connects."),
                 false, std::nullopt);
    else
        endStart(helperCommandFailureText(outcome->kind), true, outcome->message);
}

QCoro::Task<> EngineOfflinePage::restartWorker()
{
    // Without this action there is nothing to call. Returning before beginStart() keeps the button
    // from being left disabled.
    if (!m_actions.startMixWorker)
        co_return;
    QPointer self(this);
    beginStart();
    std::optional<boost::json::object> reply;
    QString failure;
    // An exception is turned into text here, so a failed call still reaches the check on self and
    // then endStart(). The text is copied because what() is valid only as long as the exception
    // lives.
    try {
        reply = co_await m_actions.startMixWorker();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    // No reply is reported separately from a refusal, since the restart may still be under way. It
    // passes failed as true, so the watchdog isn't started.
    if (!reply) {
        endStart(QStringLiteral("Mixing hasn't answered yet and may still be restarting. This screen closes when "
                                "it's back."),
                 true, failure);
        co_return;
    }
    // A reply alone isn't success: its "status" must be exactly "success". Any other value takes
    // the failure branch, with details drawn from the reply itself.
    if (jsonString(*reply, "status") == "success")
        endStart(QStringLiteral("Restarting mixing. This can take a few minutes, and this screen closes when it's "
                                "back."),
                 false, std::nullopt);
    else
        endStart(QStringLiteral("Couldn't restart mixing. Try again, or restart the computer that runs Tavolune."),
                 true, ReplyFailure::fromReply(&*reply).details());
}
