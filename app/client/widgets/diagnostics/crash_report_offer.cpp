/*
 * Asks the engine for crash reports once the client is connected to a host, and shows a banner for
 * sending them one at a time. A store change, or one check soon after creation, leads to
 * checkStore, which starts ask; a non-empty list fills m_reports and opens the offer. The front of
 * m_reports is the report being sent or the one that failed, while Dismiss in the plain offer
 * drops the whole list. The shared asked epoch stops a second ask within a host epoch, and each
 * offer's own epoch keeps the banner of a host already left from showing.
 */
#include "widgets/diagnostics/crash_report_offer.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "state/host_scope.h"
#include "state/mix/mix_store.h"
#include "widgets/diagnostics/diagnostics_rows.h"
#include "widgets/host_scope/host_scope_helpers.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/shell/app_shell.h"
#include "widgets/style/palette.h"

#include <QChildEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

QString offerText(std::size_t count)
{
    return count == 1 ? QStringLiteral("A crash report from your last session is ready to send.")
                      : ProductCopy::crashReportOfferMany(QString::number(count));
}

/// Keeps a strip along the top edge of its parent: as wide as the parent, as tall as what it shows
/// (nothing while its banner is hidden, so it never covers the page below).
class TopEdge : public QObject
{
public:
    explicit TopEdge(QWidget *strip)
        : QObject(strip)
        , m_strip(strip)
    {
        strip->installEventFilter(this);
        if (QWidget *host = strip->parentWidget())
            host->installEventFilter(this);
        place();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        // Children are watched from the moment they are added, because a banner that shows or
        // hides itself gets the Show or Hide event, not the strip.
        if (watched == m_strip && type == QEvent::ChildAdded) {
            if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                child->installEventFilter(this);
        }
        if ((watched == m_strip && type == QEvent::LayoutRequest)
            || (watched == m_strip->parentWidget() && type == QEvent::Resize)
            || (watched != m_strip && watched->parent() == m_strip
                && (type == QEvent::Show || type == QEvent::Hide || type == QEvent::LayoutRequest)))
            placeSoon();
        return QObject::eventFilter(watched, event);
    }

private:
    // Once the strip's own layout has taken the change in, so its measure is final.
    void placeSoon()
    {
        // Several events in a row lead to one queued placement: the first sets the flag and the
        // rest return here until the queued call clears it. Clearing it before place() lets a
        // change caused by placing queue another round.
        if (std::exchange(m_placing, true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_placing = false;
                place();
            },
            Qt::QueuedConnection);
    }

    void place()
    {
        const QWidget *host = m_strip->parentWidget();
        if (!host)
            return;
        const int width = host->width();
        // Wrapped text makes the height depend on the width, so heightForWidth is preferred over
        // the hint. Either can be -1 when there is nothing to measure, hence the floor of zero
        // below.
        const int height = m_strip->hasHeightForWidth() ? m_strip->heightForWidth(width) : m_strip->sizeHint().height();
        m_strip->setGeometry(0, 0, width, std::max(height, 0));
    }

    QWidget *m_strip;
    bool m_placing = false;
};

} // namespace

QWidget *shellCrashReportOffer(HostScope &scope, CrashReportOfferContext context, QWidget *host)
{
    // The builder keeps its own copy of the context and copies it into each offer it makes, so it
    // can run again for the next host.
    auto *subtree = new HostScopedSubtree(
        scope, [context = std::move(context)](QWidget *parent) { return new CrashReportOffer(context, parent); }, host);
    subtree->setObjectName(QStringLiteral("crash-report-offer-slot"));
    new TopEdge(subtree);
    return subtree;
}

std::optional<std::int64_t> &CrashReportOffer::askedEpoch()
{
    static std::optional<std::int64_t> epoch;
    return epoch;
}

CrashReportOffer::CrashReportOffer(CrashReportOfferContext context, QWidget *parent)
    : QFrame(parent)
    , m_context(std::move(context))
{
    m_epoch = m_context.hostScope ? m_context.hostScope->epoch() : 0;
    setAutoFillBackground(true);
    auto *line = new QHBoxLayout(this);
    m_text = makePlainLabel(QString(), this);
    m_text->setWordWrap(true);
    line->addWidget(m_text, 1);
    m_first = new QPushButton(this);
    m_second = new QPushButton(this);
    line->addWidget(m_first);
    line->addWidget(m_second);
    connect(m_first, &QPushButton::clicked, this, [this] {
        if (m_onFirst)
            m_onFirst();
    });
    connect(m_second, &QPushButton::clicked, this, [this] {
        if (m_onSecond)
            m_onSecond();
    });
    hide();
    if (m_context.mixStore)
        connect(m_context.mixStore, &MixStore::changed, this, &CrashReportOffer::checkStore);
    // The store may already be connected when the offer is made, and then no change signal need
    // follow, so it is checked once without one.
    afterFrame(this, [this] { checkStore(); });
}

CrashReportOffer::~CrashReportOffer() = default;

OverlayLayer *CrashReportOffer::overlay() const
{
    if (m_context.overlay)
        return m_context.overlay;
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *shell = qobject_cast<AppShell *>(w))
            return shell->overlayLayer();
    }
    return nullptr;
}

void CrashReportOffer::checkStore()
{
    if (m_asking || !m_context.mixStore || !m_context.hostScope || !m_context.listCrashReports)
        return;
    // An offer of a host the client left waits only to be deleted: asking now would spend the new
    // host's one ask on a list it never shows.
    if (m_epoch != m_context.hostScope->epoch())
        return;
    const MixConnectionFacts &facts = m_context.mixStore->connection();
    if (askedEpoch() == m_context.hostScope->epoch())
        return;
    // Returning here spends nothing: the asked epoch is untouched, so the next store change tries
    // again.
    if (facts.connectionClass != ConnectionClass::Host || facts.wsStatus != LinkStatus::Connected)
        return;
    fireAndForget(ask(), QStringLiteral("list crash reports"));
}

// The epoch is taken before the wait, so if the host changes meanwhile the ask counts against the
// old epoch and the new host keeps its own. A failed ask counts too and is not repeated within the
// epoch. If the offer is destroyed while waiting, nothing is recorded, which leaves a rebuilt
// offer free to ask.
QCoro::Task<> CrashReportOffer::ask()
{
    QPointer<CrashReportOffer> self(this);
    m_asking = true;
    const std::int64_t epoch = m_context.hostScope->epoch();
    std::vector<CrashReport> reports;
    bool failed = false;
    try {
        reports = co_await m_context.listCrashReports();
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    m_asking = false;
    askedEpoch() = epoch;
    if (failed)
        co_return;
    if (m_epoch == m_context.hostScope->epoch() && !reports.empty()) {
        m_reports = std::move(reports);
        showOffer();
    }
}

void CrashReportOffer::setBanner(const QString &key, const QString &text, bool error, const QString &first,
                                 const QString &second)
{
    setObjectName(key);
    m_text->setText((error ? QStringLiteral("⚠ ") : QString()) + text);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, error ? Palette::failureRed : QColor(0xFF2B2F3A));
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);
    m_text->setPalette(colours);
    m_first->setText(first);
    // Button names derive from their labels: "Try again" in the failed banner becomes
    // crash_report_offer_failed_banner-try-again, so rewording a label also renames the button.
    m_first->setObjectName(key + QStringLiteral("-") + first.toLower().replace(u' ', u'-'));
    m_second->setText(second);
    m_second->setObjectName(key + QStringLiteral("-") + second.toLower().replace(u' ', u'-'));
    // The host may have changed while the banner was being built.
    if (m_context.hostScope && m_epoch != m_context.hostScope->epoch()) {
        hideBanner();
        return;
    }
    place();
    show();
    raise();
}

void CrashReportOffer::place()
{
    if (QWidget *host = parentWidget()) {
        const int width = host->width();
        setFixedWidth(width);
        adjustSize();
        move(0, 0);
    }
}

void CrashReportOffer::hideBanner()
{
    hide();
    setObjectName(QString());
}

void CrashReportOffer::showOffer(const QString &note)
{
    const QString text = offerText(m_reports.size());
    setBanner(QStringLiteral("crash_report_offer_banner"), note.isEmpty() ? text : note + u' ' + text, false,
              QStringLiteral("Send"), QStringLiteral("Dismiss"));
    m_onFirst = [this] { fireAndForget(onSend(), QStringLiteral("send a crash report")); };
    m_onSecond = [this] { onDismiss(); };
}

// The failed report is still at the front, so three reports count as two others. A terminal result
// offers Dismiss, which gives up that one report; any other result offers another try at the same
// one.
void CrashReportOffer::showFailed(const DiagnosticSendResult &result)
{
    const std::size_t others = m_reports.empty() ? 0 : m_reports.size() - 1;
    const QString line = others == 0 ? QStringLiteral("Couldn't send the crash report.")
                                     : ProductCopy::crashReportFailedMore(int(others));
    QString reason = result.message;
    if (result.code == QStringLiteral("bundle_missing"))
        reason = QStringLiteral("The report is no longer on this computer.");
    else if (result.code == QStringLiteral("no_core_server"))
        reason = QStringLiteral("This copy of Tavolune can't send reports.");
    setBanner(QStringLiteral("crash_report_offer_failed_banner"), line + u' ' + reason, true,
              result.terminal() ? QStringLiteral("Dismiss") : QStringLiteral("Try again"), QStringLiteral("Later"));
    if (result.terminal())
        m_onFirst = [this] { onDismissFailed(); };
    else
        m_onFirst = [this] { fireAndForget(onSend(), QStringLiteral("send a crash report")); };
    m_onSecond = [this] { onLater(); };
}

// Handles only the front report, which stays in m_reports until its send succeeds, so an attempt
// that failed or gave no result can be repeated from the banner.
QCoro::Task<> CrashReportOffer::onSend()
{
    hideBanner();
    if (m_reports.empty() || m_sending)
        co_return;
    QPointer<CrashReportOffer> self(this);
    m_sending = true;
    const QString path = m_reports.front().path;
    DiagnosticsTools tools = m_context.tools;
    std::function<QCoro::Task<DiagnosticSendResult>()> sendReport = [tools, path] {
        return buildAndSendDiagnostics(tools, path);
    };
    QCoro::Task<std::optional<DiagnosticSendResult>> sending = sendDiagnosticsAndReport(
        overlay(), std::move(sendReport), m_context.copy);
    std::optional<DiagnosticSendResult> result = co_await std::move(sending);
    if (!self)
        co_return;
    m_sending = false;
    if (!result) {
        showOffer(QStringLiteral("Another upload is running."));
        co_return;
    }
    if (result->ok()) {
        discardQuietly(QStringList(path));
        // Matching by path ensures that only the report just sent is removed, even if the list
        // changed during the wait.
        if (!m_reports.empty() && m_reports.front().path == path)
            m_reports.erase(m_reports.begin());
        if (!m_reports.empty())
            showOffer();
        co_return;
    }
    showFailed(*result);
}

// Drops every report at once, unlike onDismissFailed, which drops the failed one and offers the
// rest. The paths are collected before the list is cleared, since the discard needs them.
void CrashReportOffer::onDismiss()
{
    hideBanner();
    QStringList paths;
    for (const CrashReport &report : m_reports)
        paths << report.path;
    m_reports.clear();
    discardQuietly(paths);
}

void CrashReportOffer::onDismissFailed()
{
    hideBanner();
    if (m_reports.empty())
        return;
    const QString path = m_reports.front().path;
    m_reports.erase(m_reports.begin());
    discardQuietly({path});
    if (!m_reports.empty())
        showOffer();
}

// Forgets the list without asking the engine to discard anything, so an ask in a later epoch may
// bring the same reports back.
void CrashReportOffer::onLater()
{
    hideBanner();
    m_reports.clear();
}

void CrashReportOffer::discardQuietly(QStringList paths)
{
    if (paths.isEmpty() || !m_context.discardCrashReports)
        return;
    // The function and the paths are passed as parameters so that the coroutine frame owns them
    // and the discard can finish after the offer is gone. Captures would live in the temporary
    // closure, which ends with this statement.
    fireAndForget(
        [](auto discard, QStringList p) -> QCoro::Task<> {
            try {
                QCoro::Task<boost::json::object> discarding = discard(std::move(p));
                co_await std::move(discarding);
            } catch (...) {
                // The report may be offered again next time.
            }
        }(m_context.discardCrashReports, std::move(paths)),
        QStringLiteral("discard crash reports"));
}
