#include "widgets/mix_deck/undo_edits.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/observable_value.h"
#include "models/failure_cause.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/link_log.h"
#include "services/engine_link/websocket_service.h"
#include "state/mix/edit_refusal_copy.h"
#include "state/mix/mix_store.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace {

using namespace std::chrono_literals;

const QString kUndoPhrase = QStringLiteral("undo that edit");

QString vocalEditSentence(VocalEditKind kind)
{
    switch (kind) {
    case VocalEditKind::Dismiss:
        return QStringLiteral("Dropped that vocal.");
    case VocalEditKind::Extend:
        return QStringLiteral("Extended that vocal.");
    case VocalEditKind::ExtendStart:
        return QStringLiteral("That vocal starts sooner.");
    case VocalEditKind::Advance:
        break;
    }
    return QStringLiteral("Switched in the next vocal.");
}

/// The reply, or the failure's sentence with the connected flag the caller chose.
struct UndoOutcome
{
    QString sentence;
};

QCoro::Task<UndoOutcome> askUndo(WebSocketService *link, std::function<bool()> connected, const char *failureLog)
{
    std::exception_ptr failure;
    try {
        const json::object reply = co_await link->requestUndoLastEdit();
        co_return UndoOutcome{undoLastEditMessage(reply)};
    } catch (...) {
        failure = std::current_exception();
    }
    AppLog::w(QStringLiteral("mix"), QString::fromUtf8(failureLog), AppLogDetail(engine_link::errorText(failure)));
    co_return UndoOutcome{messageForCause(causeOfFailure(failure, connected()), kUndoPhrase)};
}

} // namespace

bool connectedFrom(const MixScreens &screens)
{
    if (screens.stores.mixStore)
        return screens.stores.mixStore->wsStatus() == LinkStatus::Connected;
    return screens.link && screens.link->isConnected();
}

UndoLastEditRunner::UndoLastEditRunner(QWidget *owner, const MixScreens &screens)
    : QObject(owner)
    , m_owner(owner)
    , m_screens(screens)
{
    if (m_screens.undoInFlight)
        connect(m_screens.undoInFlight, &ObservableBool::changed, this, &UndoLastEditRunner::changed);
}

bool UndoLastEditRunner::undoing() const
{
    return m_screens.undoInFlight && m_screens.undoInFlight->value();
}

void UndoLastEditRunner::runUndo()
{
    if (!m_screens.undoInFlight || !m_screens.link || undoing())
        return;
    m_screens.undoInFlight->setValue(true);
    fireAndForget(undo(), QStringLiteral("undo last edit"));
}

QCoro::Task<> UndoLastEditRunner::undo()
{
    // The flag and the link outlive every screen; only the owner may have gone by the answer.
    ObservableBool *flag = m_screens.undoInFlight;
    const MixScreens screens = m_screens;
    QPointer<QWidget> owner = m_owner;
    // Named before the co_await: GCC 12 destroys a lambda made inside the awaited expression twice,
    // and this one holds the screens' callables.
    std::function<bool()> connected = [screens] { return connectedFrom(screens); };
    const UndoOutcome outcome = co_await askUndo(screens.link, std::move(connected), "undo_last_edit failed");
    flag->setValue(false);
    if (owner)
        showSnack(owner, outcome.sentence, 3s);
}

UndoEditsRow::UndoEditsRow(const MixScreens &screens, QWidget *parent)
    : QWidget(parent)
    , m_screens(screens)
    , m_runner(new UndoLastEditRunner(this, screens))
{
    setObjectName(QStringLiteral("dj-undo-edits-row"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_button = new QPushButton(QStringLiteral("↶  Undo last change"), this);
    m_button->setObjectName(QStringLiteral("dj-undo-edits"));
    m_button->setFocusPolicy(Qt::TabFocus);
    m_button->setMinimumHeight(40);
    column->addWidget(m_button);
    m_hint = makePlainLabel(QString(), this);
    m_hint->setObjectName(QStringLiteral("dj-undo-edits-hint"));
    m_hint->setWordWrap(true);
    m_hint->setStyleSheet(QStringLiteral("color: #B0B0B0; font-style: italic; font-size: 12px;"));
    column->addWidget(m_hint);
    connect(m_button, &QPushButton::clicked, m_runner, &UndoLastEditRunner::runUndo);
    connect(m_runner, &UndoLastEditRunner::changed, this, &UndoEditsRow::refresh);
    if (MixStore *mix = m_screens.stores.mixStore)
        connect(mix, &MixStore::changed, this, &UndoEditsRow::refresh);
    refresh();
}

void UndoEditsRow::refresh()
{
    const MixStore *mix = m_screens.stores.mixStore;
    const bool available = mix && mix->undoLastAvailable();
    const bool enabled = available && !m_runner->undoing();
    m_button->setEnabled(enabled);
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: transparent; border: 1px solid "
                                           "rgba(103, 29, 231, %1); border-radius: 6px; }")
                                .arg(enabled ? 153 : 64));
    m_hint->setVisible(!available);
    m_hint->setText(mix && mix->cueMode() ? QStringLiteral("Nothing to undo. Tap a vocal again to change it back.")
                                          : QStringLiteral("Nothing to undo. Swipe a vocal to edit."));
}

void showVocalEditUndoBar(QWidget *context, const MixScreens &screens, VocalEditKind kind)
{
    OverlayLayer *layer = nearestOverlayLayer(context);
    if (!layer)
        return;
    // Taken now: the failure sentence tells the link as it was when the bar appeared.
    const bool connected = connectedFrom(screens);
    layer->hideCurrent();
    MessageBarSpec spec;
    spec.text = vocalEditSentence(kind);
    spec.duration = 8s;
    spec.key = QStringLiteral("vocal_edit_snackbar");
    spec.actionLabel = QStringLiteral("Undo");
    spec.actionKey = QStringLiteral("vocal_edit_undo_action");
    QPointer<OverlayLayer> host(layer);
    spec.onAction = [host, screens, connected] {
        if (!screens.undoInFlight || !screens.link || screens.undoInFlight->value())
            return;
        screens.undoInFlight->setValue(true);
        fireAndForget(
            [](QPointer<OverlayLayer> bars, MixScreens shared, bool wasConnected) -> QCoro::Task<> {
                std::function<bool()> connectedThen = [wasConnected] { return wasConnected; };
                const UndoOutcome outcome = co_await askUndo(shared.link, std::move(connectedThen),
                                                             "undo_last_edit from the vocal bar failed");
                shared.undoInFlight->setValue(false);
                if (!bars)
                    co_return;
                bars->hideCurrent();
                MessageBarSpec result;
                result.text = outcome.sentence;
                result.key = QStringLiteral("vocal_edit_undo_result");
                bars->showMessageBar(std::move(result));
            }(host, screens, connected),
            QStringLiteral("undo from the vocal bar"));
    };
    layer->showMessageBar(std::move(spec));
}
