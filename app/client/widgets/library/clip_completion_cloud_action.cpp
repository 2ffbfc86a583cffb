/*
 * Shows the online preparation control for one song and runs its three requests: an estimate, a
 * send and a check. A button press starts ask(), confirm() or check(), which hand their request to
 * run(); that one keeps the busy flag, clears the last outcome and reports requests that fail. The
 * caller then looks up the song's row in the reply and turns it into an estimate or a message.
 * Results are stored in fields, and a queued rebuild() draws the whole body anew from them.
 * Sending needs an eligible estimate first, while checking does not.
 */
#include "widgets/library/clip_completion_cloud_action.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "models/library/clip_completion_texts.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/link_log.h"
#include "services/engine_link/websocket_service.h"
#include "widgets/failures/failure_details.h"
#include "widgets/kit/plain_text.h"
#include "widgets/library/clip_completion_section.h"
#include "widgets/style/palette.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace {

const QColor kHoldAmber = QColor::fromRgba(0xFFFFC107);
const QColor kRed = QColor::fromRgba(0xFFF44336);
// Three grades of not knowing: kNoRow when a successful reply has no usable row for this song,
// kUnclear when the row's status is not a known word, kNotThrough when the request itself failed.
const QString kNoRow = QStringLiteral("Couldn't tell what happened with this song. Try again in a moment.");
const QString kUnclear = QStringLiteral("Couldn't tell what happened. Try again in a moment.");
const QString kNotThrough = QStringLiteral("That request didn't go through. Try again.");

QLabel *line(const QString &text, const QColor &color, int size, const QString &key, QWidget *parent)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    // name() gives the colour as #rrggbb, so 0xFFFFC107 reaches the style sheet as #ffc107 and any
    // alpha is lost.
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;").arg(color.name()).arg(size));
    return label;
}

bool succeeded(const json::object &reply)
{
    // An empty optional is unequal to one that holds a value, so a reply without a status counts
    // as failed.
    return jsonString(reply, "status") == std::optional<std::string_view>("success");
}

QString rowDetails(const json::object &row)
{
    // Yields nothing for an absent field, so a label is not shown without its value.
    auto labelled = [&](const char *label, std::string_view key) -> std::optional<QString> {
        const auto text = jsonQString(row, key);
        return text ? std::optional<QString>(QString::fromUtf8(label) + *text) : std::nullopt;
    };
    return joinDetails({labelled("status: ", "status"), labelled("code: ", "code"), jsonQString(row, "reason")});
}

} // namespace

ClipCompletionCloudAction::ClipCompletionCloudAction(ClipDetailStores stores, QString clipId, QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
    , m_clipId(std::move(clipId))
{
    setObjectName(QStringLiteral("clip_completion_cloud_") + m_clipId);
    // rebuild() adds the body through layout(), so this layout must be in place before the first
    // call.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Rebuilds at once instead of queueing, so it must not be called from within a click on the body's
// own button, which is deleted here.
void ClipCompletionCloudAction::setPending(const std::optional<CompletionCloudPending> &pending)
{
    m_pending = pending;
    rebuild();
}

void ClipCompletionCloudAction::rebuild()
{
    // The labels, the button and its click connection go with the old body, and Qt takes it out of
    // the layout, so bodies don't pile up.
    delete m_body;
    m_body = new QWidget(this);
    layout()->addWidget(m_body);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const CompletionTime time = ClipCompletionSection::timeOf(m_stores);
    // An expired request still gets its amber line but no longer forces the check button, so the
    // song can be estimated and sent again.
    const bool pendingLive = m_pending && !m_pending->expired;
    if (pendingLive) {
        const QString requested = wallClockStamp(m_pending->requestedAt, time);
        const QString text = m_pending->nextCheckAt ? ProductCopy::clipCompletionCloudPending(
                                 wallClockStamp(*m_pending->nextCheckAt, time), requested)
                                                    : ProductCopy::clipCompletionCloudPendingNoNext(requested);
        column->addWidget(line(text, Palette::muted, 12, QStringLiteral("clip_completion_cloud_pending"), m_body));
    } else if (m_pending) {
        column->addWidget(line(ProductCopy::clipCompletionCloudExpired(wallClockStamp(m_pending->requestedAt, time)),
                               kHoldAmber, 12, QStringLiteral("clip_completion_cloud_expired"), m_body));
    }
    const bool eligible = m_estimate && m_estimate->eligible;
    if (eligible) {
        column->addWidget(line(ProductCopy::clipCompletionCloudEstimate(megabytes(m_estimate->uploadBytes)), Qt::white,
                               12, QStringLiteral("clip_completion_cloud_estimate"), m_body));
        if (!m_estimate->unmeasured.isEmpty())
            column->addWidget(
                line(ProductCopy::clipCompletionCloudUnmeasured(m_estimate->unmeasured.join(QStringLiteral(", "))),
                     Palette::muted, 11, QStringLiteral("clip_completion_cloud_unmeasured"), m_body));
    }
    if (m_outcome)
        column->addWidget(new FailureNotice(*m_outcome, m_details, QStringLiteral("clip_completion_cloud_outcome"),
                                            m_failure ? kRed : QColor(Qt::white), 12, m_body));
    if (m_busy)
        column->addWidget(line(QStringLiteral("Working…"), Palette::muted, 12,
                               QStringLiteral("clip_completion_cloud_working"), m_body));
    auto *button = new QPushButton(m_body);
    button->setFlat(true);
    button->setEnabled(!m_busy);
    button->setStyleSheet(QStringLiteral("color: %1; text-align: left;").arg(Palette::accentText.name()));
    // The order matters: checking wins over sending. An estimate that is both eligible and already
    // pending shows its size line, yet offers "Check now", which avoids sending the song twice.
    if (pendingLive || (m_estimate && m_estimate->alreadyPending) || m_sent) {
        button->setText(QStringLiteral("Check now"));
        button->setObjectName(QStringLiteral("clip_completion_cloud_check"));
        connect(button, &QPushButton::clicked, this, [this] { fireAndForget(check(), QStringLiteral("cloud check")); });
    } else if (eligible) {
        button->setText(QStringLiteral("Send"));
        button->setObjectName(QStringLiteral("clip_completion_cloud_confirm"));
        connect(button, &QPushButton::clicked, this,
                [this] { fireAndForget(confirm(), QStringLiteral("cloud send")); });
    } else {
        button->setText(QStringLiteral("Finish preparing online"));
        button->setObjectName(QStringLiteral("clip_completion_cloud_ask"));
        connect(button, &QPushButton::clicked, this,
                [this] { fireAndForget(ask(), QStringLiteral("cloud estimate")); });
    }
    column->addWidget(button, 0, Qt::AlignLeft);
}

// The button changes with the queued rebuild and can still be pressed until then, which is why
// ask(), confirm() and check() test m_busy themselves.
void ClipCompletionCloudAction::setBusy(bool busy)
{
    m_busy = busy;
    scheduleRebuild();
}

void ClipCompletionCloudAction::say(const QString &text, bool failure, const QString &details)
{
    m_outcome = text;
    m_failure = failure;
    m_details = details;
    scheduleRebuild();
}

void ClipCompletionCloudAction::scheduleRebuild()
{
    // The button being pressed goes with the old body: rebuild after its click, once.
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    // Calls made in one go, such as setBusy(false) followed by say(), share a single rebuild that
    // sees both changes. With this widget as the context, Qt drops the call if the widget is
    // destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before rebuilding, so a change made from then on can queue another rebuild.
            m_rebuildQueued = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

void ClipCompletionCloudAction::sayRowFailure(const json::object &row, const QString &fallback)
{
    say(cloudReanalysisMessage(jsonQString(row, "code"), fallback), true, rowDetails(row));
}

// Returns the first entry with this song's id, or null when there is no list or no match. The
// pointer leads into the reply, so the caller must keep the reply alive while using it.
const json::object *ClipCompletionCloudAction::rowFor(const json::object &reply) const
{
    const json::array *clips = jsonArray(reply, "clips");
    if (!clips)
        return nullptr;
    for (const json::value &entry : *clips) {
        if (entry.is_object() && jsonQString(entry.get_object(), "clip_id") == m_clipId)
            return &entry.get_object();
    }
    return nullptr;
}

// Gives back the reply only when its status is success. On an empty result the failure has already
// been put on screen, unless the widget is gone, so callers just return.
QCoro::Task<std::optional<json::object>> ClipCompletionCloudAction::run(Send send)
{
    // The widget may be destroyed while the reply is awaited; after that no member may be touched
    // before this pointer is tested.
    QPointer self(this);
    m_outcome.reset();
    m_failure = false;
    m_details.clear();
    setBusy(true);
    json::object reply;
    try {
        if (!m_stores.link)
            throw std::runtime_error("WebSocket not connected");
        // Called inside the try, so an exception thrown while sending is reported the same way as
        // one thrown while waiting.
        auto request = send(*m_stores.link);
        reply = co_await std::move(request);
    } catch (...) {
        const auto error = std::current_exception();
        if (self) {
            setBusy(false);
            say(kNotThrough, true, QString::fromStdString(engine_link::errorText(error)));
        }
        co_return std::nullopt;
    }
    if (!self)
        co_return std::nullopt;
    setBusy(false);
    if (!succeeded(reply)) {
        say(kNotThrough, true, ReplyFailure::fromReply(&reply).details());
        co_return std::nullopt;
    }
    co_return reply;
}

QCoro::Task<> ClipCompletionCloudAction::ask()
{
    if (m_busy)
        co_return;
    QPointer self(this);
    // Dropped before asking, so a failed request can't leave an older estimate with its "Send"
    // button.
    m_estimate.reset();
    const QString id = m_clipId;
    // A QCoro task runs at once up to its first suspension, so the busy flag is set before control
    // returns to the event loop and a second click stops at the guard above.
    auto request = run([id](WebSocketService &link) { return link.sendCloudFullReanalysis({id}, false); });
    const std::optional<json::object> reply = co_await std::move(request);
    if (!self || !reply)
        co_return;
    const json::object *row = rowFor(*reply);
    const json::value *bytes = row ? row->if_contains("upload_bytes") : nullptr;
    const json::array *unmeasured = row ? jsonArray(*row, "unmeasured") : nullptr;
    // The size must be a number and the unmeasured parts a list, even an empty one; otherwise no
    // estimate is stored and nothing can be sent.
    if (!row || !bytes || !bytes->is_number() || !unmeasured) {
        say(kNoRow, true);
        co_return;
    }
    Estimate estimate;
    // A missing flag is not equal to true, so the song counts as eligible only when the reply says
    // so.
    estimate.eligible = jsonBool(*row, "eligible") == true;
    estimate.alreadyPending = jsonBool(*row, "already_pending") == true;
    // Keeps the conversion within the 64-bit range, since casting a larger double is undefined: -5
    // becomes 0, and 1e19 becomes 9.0e18, just under the limit of about 9.22e18.
    estimate.uploadBytes = std::int64_t(std::clamp(jsonAsNumber(*bytes).value_or(0), 0.0, 9.0e18));
    for (const json::value &part : *unmeasured)
        estimate.unmeasured << (part.is_string() ? toQString(part.get_string()) : jsonValueText(part));
    // Stored even when the song is not eligible, because alreadyPending alone is enough for
    // rebuild() to offer "Check now".
    m_estimate = estimate;
    if (estimate.eligible)
        scheduleRebuild();
    else
        sayRowFailure(*row, QStringLiteral("This song can't be prepared online."));
}

QCoro::Task<> ClipCompletionCloudAction::confirm()
{
    if (m_busy || !m_estimate || !m_estimate->eligible)
        co_return;
    QPointer self(this);
    const QString id = m_clipId;
    auto request = run([id](WebSocketService &link) { return link.sendCloudFullReanalysis({id}, true); });
    const std::optional<json::object> reply = co_await std::move(request);
    if (!self)
        co_return;
    // An estimate is good for one send, whatever the result. This comes before the reply test so
    // that a failed send also leads back to a new estimate.
    m_estimate.reset();
    scheduleRebuild();
    if (!reply)
        co_return;
    const json::object *row = rowFor(*reply);
    if (!row) {
        say(kNoRow, true);
        co_return;
    }
    const QString status = jsonQString(*row, "status").value_or(QString());
    if (status == u"submitted") {
        // Makes rebuild() offer "Check now" from here on, although the estimate is gone.
        m_sent = true;
        say(QStringLiteral("Sent. Select Check now to look for the result."));
    } else if (status == u"failed") {
        sayRowFailure(*row, QStringLiteral("Couldn't send it. Try again."));
    } else if (status == u"skipped") {
        sayRowFailure(*row, QStringLiteral("This song can't be prepared online."));
    } else {
        say(kUnclear, true, rowDetails(*row));
    }
}

// Only reports what it finds: m_sent and the pending state stay as they are, so "Check now"
// remains for another try after any answer.
QCoro::Task<> ClipCompletionCloudAction::check()
{
    if (m_busy)
        co_return;
    QPointer self(this);
    const QString id = m_clipId;
    auto request = run([id](WebSocketService &link) { return link.sendCloudFullReanalysisCheck({id}); });
    const std::optional<json::object> reply = co_await std::move(request);
    if (!self || !reply)
        co_return;
    const json::object *row = rowFor(*reply);
    if (!row) {
        say(kNoRow, true);
        co_return;
    }
    const QString status = jsonQString(*row, "status").value_or(QString());
    // Results that are in, already complete or not ready yet are shown as plain outcomes; the
    // remaining branches are shown as failures, including a status that is missing or unknown.
    if (status == u"landed")
        say(QStringLiteral("The result arrived."));
    else if (status == u"already-full")
        say(QStringLiteral("This song already has everything online preparation adds."));
    else if (status == u"still-main" || status == u"still-old-analysis")
        say(QStringLiteral("Not ready yet. Check again later."));
    else if (status == u"no-cloud")
        say(QStringLiteral("Online preparation isn't available on this computer."), true);
    else if (status == u"failed")
        sayRowFailure(*row, kNotThrough);
    else
        say(kUnclear, true, rowDetails(*row));
}
