/*
 * Turns counters and notices kept by the mix stores into message bars. The three counting watchers
 * take the store's counts as a baseline when built, compare them on each `changed`, and move the
 * baseline before they look for a layer. An event that arrives while the watcher is hidden is thus
 * used up, not shown later. The restore notice has no counter; a register that lives longer than
 * the widget remembers what was shown.
 */
#include "widgets/mix_toasts/mix_toasts.h"

#include "generated/product_copy.h"
#include "state/host_scope.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "state/mix/mix_toast_copy.h"
#include "widgets/host_scope/host_scope_helpers.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/style/palette.h"

using namespace std::chrono_literals;

namespace {

void attachAction(MessageBarSpec &spec, const MessageBarAction &action)
{
    spec.actionLabel = action.label;
    spec.actionKey = action.key;
    spec.onAction = action.run;
}

} // namespace

MixToastWatcher::MixToastWatcher(const QString &name, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(name);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The empty size covers nothing, yet `isVisible()` still tells whether the surrounding page is
    // on screen, which `messenger()` depends on.
    resize(0, 0);
}

OverlayLayer *MixToastWatcher::messenger() const
{
    // Also false when an ancestor is hidden, so a watcher on a page that is not shown stays
    // silent.
    if (!isVisible())
        return nullptr;
    return nearestOverlayLayer(parentWidget());
}

bool MixToastWatcher::isHost(const MixStore &store)
{
    return store.connection().connectionClass == ConnectionClass::Host;
}

TapGiveUpToast::TapGiveUpToast(MixStore *store, DiagnosticsActionFactory diagnostics, QWidget *parent)
    : MixToastWatcher(QStringLiteral("tap-give-up-toast"), parent)
    , m_store(store)
    , m_diagnostics(std::move(diagnostics))
{
    if (!store)
        return;
    // What happened before the watcher attached is not shown.
    m_giveUps = store->taps().tapGiveUpCount;
    m_refusals = store->taps().expectedRefusalCount;
    m_holdings = store->taps().tapHostHoldingCount;
    connect(store, &MixStore::changed, this, &TapGiveUpToast::check);
}

void TapGiveUpToast::check()
{
    if (!m_store)
        return;
    const MixTapRecords &taps = m_store->taps();
    const bool gaveUp = taps.tapGiveUpCount > m_giveUps;
    const bool refused = taps.expectedRefusalCount > m_refusals;
    const bool holding = taps.tapHostHoldingCount > m_holdings;
    if (!gaveUp && !refused && !holding)
        return;
    // All three baselines move before the exits below, so what happens behind a showing bar is
    // absorbed. With a baseline of 2 and a count of 4, one bar speaks for both give-ups and the
    // baseline becomes 4.
    m_giveUps = taps.tapGiveUpCount;
    m_refusals = taps.expectedRefusalCount;
    m_holdings = taps.tapHostHoldingCount;
    OverlayLayer *layer = messenger();
    if (m_showing || !layer)
        return;
    MessageBarSpec spec;
    spec.key = QStringLiteral("tap-outcome-bar");
    spec.duration = kShown;
    // When several counts rose in one change, a give-up wins over a refusal and a refusal over a
    // holding; the losers get no bar of their own.
    if (gaveUp) {
        spec.text = tapOutcomeMessage(taps.tapGiveUpAction, taps.tapGiveUpCause, taps.tapGiveUpRefusal);
        spec.background = Palette::failureRed;
        if (isHost(*m_store) && m_diagnostics)
            attachAction(spec, m_diagnostics(layer));
    } else if (refused) {
        spec.text = tapOutcomeMessage(taps.expectedRefusalAction, QStringLiteral("refused"), taps.expectedRefusal);
    } else {
        spec.text = ProductCopy::tapOutcomeHolding(tapActionLabel(taps.tapHostHoldingAction));
    }
    // The bar may close after this watcher is deleted, so the callback holds a guarded pointer. It
    // is also what clears `m_showing`; without it no second bar would appear.
    QPointer<TapGiveUpToast> self(this);
    spec.onClosed = [self] {
        if (self)
            self->m_showing = false;
    };
    // Set before the bar is handed over, so a close reported from inside the call would still
    // leave the flag false.
    m_showing = true;
    layer->showMessageBar(std::move(spec));
}

MixRestoreNoticeToast::MixRestoreNoticeToast(MixStatusStore *status, OncePerHost &alerted, QWidget *parent)
    : MixToastWatcher(QStringLiteral("mix-restore-notice-toast"), parent)
    , m_status(status)
    , m_alerted(alerted)
{
    if (!status)
        return;
    connect(status, &MixStatusStore::changed, this, &MixRestoreNoticeToast::check);
    // A notice already in the store raises no `changed`, so it needs a check of its own. That
    // check waits a frame because the widget is not yet visible in its constructor.
    afterFrame(this, [this] { check(); });
}

OncePerHost &MixRestoreNoticeToast::alertedSignatures(const HostScope &scope)
{
    // Built with the scope of the first call and kept until the process ends, which meets the
    // lifetime the constructor asks for.
    static OncePerHost alerted(scope);
    return alerted;
}

void MixRestoreNoticeToast::check()
{
    if (!m_status)
        return;
    const std::optional<MixRestoreNotice> &notice = m_status->status().mixRestore;
    if (!notice)
        return;
    // A notice kept under a new name is told apart by that name, others by their message.
    const QString signature = QString::fromStdString(notice->keptAs.value_or(notice->message));
    // A hidden watcher passes null in place of its parent, the same on-screen rule that
    // `messenger()` applies.
    showOncePerHostNotice(m_alerted, signature, isVisible() ? parentWidget() : nullptr, mixRestoreMessage(*notice),
                          QStringLiteral("mix-restore-notice-bar"), QStringLiteral("mix-restore-notice-dismiss"));
}

AudioDropoutToast::AudioDropoutToast(MixStore *store, QWidget *parent)
    : MixToastWatcher(QStringLiteral("audio-dropout-toast"), parent)
    , m_store(store)
{
    if (!store)
        return;
    m_dropouts = store->audioReports().audioDropoutCount;
    m_stalls = store->backpressure().backboneStallCount;
    connect(store, &MixStore::changed, this, &AudioDropoutToast::check);
}

void AudioDropoutToast::check()
{
    if (!m_store)
        return;
    const int dropouts = m_store->audioReports().audioDropoutCount;
    const int stalls = m_store->backpressure().backboneStallCount;
    const bool newDropout = dropouts > m_dropouts;
    // A stall counts here only if the main scope is exhausted at the same change. With a baseline
    // of 3, a count of 4 and another reason, the baseline moves to 4, and exhaustion reported
    // later at count 4 stays silent.
    const bool newExhaustion = stalls > m_stalls && m_store->mainScopeExhausted();
    if (stalls > m_stalls && !newExhaustion)
        m_stalls = stalls; // a later change of reason within the same stall shows nothing
    if (!newDropout && !newExhaustion)
        return;
    m_dropouts = dropouts;
    m_stalls = stalls;
    OverlayLayer *layer = messenger();
    if (!layer)
        return;
    MessageBarSpec spec;
    spec.key = QStringLiteral("audio-dropout-bar");
    // The text follows the present state, not the counter that rose: a dropout during exhaustion
    // shows the exhaustion text for 30 s.
    if (m_store->mainScopeExhausted()) {
        spec.text = mainScopeExhaustedText(!isHost(*m_store));
        spec.duration = 30s;
    } else {
        spec.text = kAudioDropoutText;
        spec.duration = 6s;
    }
    layer->hideCurrent();
    layer->showMessageBar(std::move(spec));
}

StemDecodeFailureToast::StemDecodeFailureToast(MixStore *store, DiagnosticsActionFactory diagnostics, QWidget *parent)
    : MixToastWatcher(QStringLiteral("stem-decode-failure-toast"), parent)
    , m_store(store)
    , m_diagnostics(std::move(diagnostics))
{
    if (!store)
        return;
    m_baseline = store->audioReports().stemDecodeFailureTotal;
    m_generation = store->audioReports().stemDecodeEpoch;
    connect(store, &MixStore::changed, this, &StemDecodeFailureToast::check);
}

void StemDecodeFailureToast::check()
{
    if (!m_store)
        return;
    const MixAudioReports &reports = m_store->audioReports();
    // A new epoch is counted from zero. With a baseline of 5 and a total of 2 in the new epoch,
    // the 2 failures would go unnoticed if the baseline were kept.
    if (reports.stemDecodeEpoch != m_generation) {
        m_generation = reports.stemDecodeEpoch;
        m_baseline = 0;
    }
    if (reports.stemDecodeFailureTotal <= m_baseline)
        return;
    m_baseline = reports.stemDecodeFailureTotal;
    OverlayLayer *layer = messenger();
    if (!layer)
        return;
    MessageBarSpec spec;
    spec.text = kStemDecodeFailureText;
    spec.background = Palette::failureRed;
    spec.duration = kShown;
    spec.key = QStringLiteral("stem-decode-failure-bar");
    if (isHost(*m_store) && m_diagnostics)
        attachAction(spec, m_diagnostics(layer));
    layer->hideCurrent();
    layer->showMessageBar(std::move(spec));
}
