/*
 * Drives one attempt at a time to get a mix playing, and ends it when it finishes, is cancelled,
 * is replaced or is overtaken by the mix status. Each attempt owns a shared Run, and the
 * coroutines compare it with m_run after their await, so an attempt that has lost its place leaves
 * the state alone. Both entry points leave the wait to playStep, startThenPlay by way of the
 * starter it calls, while onStatusChanged can end an attempt or a give-up from outside.
 */
#include "state/deck/mix_start_intent.h"

#include "state/mix/mix_status_store.h"

MixStartIntent::MixStartIntent(MixStatusStore &status, QObject *parent)
    : QObject(parent)
    , m_status(status)
{
    m_watch = connect(&m_status, &MixStatusStore::changed, this, &MixStartIntent::onStatusChanged);
}

MixStartIntent::~MixStartIntent() = default;

void MixStartIntent::notify()
{
    if (!m_disposed)
        emit changed();
}

// The name is captured together with the give-up, so that onStatusChanged can later tell whether
// the status has moved to another mix.
void MixStartIntent::setGaveUp(bool gaveUp)
{
    m_gaveUp = gaveUp;
    m_gaveUpMixName = gaveUp ? m_status.status().mixName : std::nullopt;
}

// With "A" as the replaced name, a status still naming "A" with 4 segments is the old mix, while
// "B", a missing name or a count of 0 is a new one. Without a replaced name only the zero count
// qualifies.
bool MixStartIntent::showsNewMix(const Run &run) const
{
    if (!m_status.hasStatus())
        return false;
    if (m_status.status().compsegCount == 0)
        return true;
    return run.replacedMixName && m_status.status().mixName != run.replacedMixName;
}

// Static and given a guarded pointer because the starter may reach this step after the intent is
// gone; the answer is then that Play was not sent.
QCoro::Task<bool> MixStartIntent::playStepOf(QPointer<MixStartIntent> self, std::shared_ptr<Run> run)
{
    if (!self)
        co_return false;
    co_return co_await self->playStep(std::move(run));
}

QCoro::Task<bool> MixStartIntent::playStep(std::shared_ptr<Run> run)
{
    if (!m_calls.playWhenMixReady)
        co_return false;
    PlayWhenReadyAsk ask;
    ask.isCancelled = [run] { return run->cancelled; };
    co_return co_await m_calls.playWhenMixReady(std::move(ask));
}

QCoro::Task<> MixStartIntent::startThenPlay(bool connected, QStringList mainPlaylists, QStringList vocalPlaylists,
                                            QObject *messages)
{
    if (m_run)
        co_return;
    auto run = std::make_shared<Run>();
    m_run = run;
    setGaveUp(false);
    notify();

    QPointer<MixStartIntent> self(this);
    std::optional<FirstMixStart> answer;
    try {
        if (m_calls.startMixThenPlay) {
            FirstMixStartAsk ask;
            ask.mainPlaylists = std::move(mainPlaylists);
            ask.vocalPlaylists = std::move(vocalPlaylists);
            ask.messageKeyPrefix = QStringLiteral("home-first-mix");
            ask.logTag = QStringLiteral("home");
            ask.announceBuilding = false;
            ask.connected = connected;
            ask.messages = messages;
            ask.isCancelled = [run] { return run->cancelled; };
            ask.stillShown = [] { return true; };
            ask.startMix = m_calls.startMix;
            ask.playStep = [self, run] { return playStepOf(self, run); };
            answer = co_await m_calls.startMixThenPlay(std::move(ask));
        } else {
            answer = FirstMixStart::NotStarted;
        }
    } catch (...) {
        if (self && self->isCurrent(run)) {
            self->m_run.reset();
            self->setGaveUp(false);
            self->notify();
        }
        throw;
    }
    // Whoever cancelled or replaced this Run has already set the state, so writing here would
    // overwrite a newer attempt.
    if (!self || !self->isCurrent(run))
        co_return;
    m_run.reset();
    setGaveUp(answer == FirstMixStart::PlayNotSent);
    notify();
}

QCoro::Task<std::optional<bool>> MixStartIntent::playWhenBuilt(bool replacesMix, std::optional<QString> replacedMixName)
{
    if (m_run)
        m_run->cancelled = true;
    auto run = std::make_shared<Run>();
    run->replacesMix = replacesMix;
    run->replacedMixName = std::move(replacedMixName);
    // Set while the status still describes the mix being replaced, which may itself be playing.
    run->waitsForReplacement = replacesMix && !showsNewMix(*run);
    m_run = run;
    // The remembered mix name stays as it was.
    m_gaveUp = false;
    notify();

    QPointer<MixStartIntent> self(this);
    bool sent = false;
    try {
        sent = co_await playStep(run);
    } catch (...) {
        if (self && self->isCurrent(run)) {
            self->m_run.reset();
            self->setGaveUp(false);
            self->notify();
        }
        throw;
    }
    if (self && self->isCurrent(run)) {
        m_run.reset();
        setGaveUp(!sent);
        notify();
    }
    // The coroutine holds its own reference to the Run, so this check works even when the intent
    // was destroyed during the wait.
    if (run->cancelled)
        co_return std::nullopt;
    co_return sent;
}

void MixStartIntent::onStatusChanged()
{
    if (!m_status.hasStatus()) {
        cancel();
        return;
    }
    const std::optional<QString> &mixName = m_status.status().mixName;
    if (m_gaveUp) {
        if (!m_gaveUpMixName) {
            // A give-up recorded without a mix name adopts the first one seen, so that naming the
            // mix does not count as moving on.
            m_gaveUpMixName = mixName;
        } else if (*m_gaveUpMixName != mixName) {
            // The user moved on to another mix.
            setGaveUp(false);
            notify();
        }
    }
    if (m_run && m_run->waitsForReplacement) {
        // Without this return, the old mix still playing would cancel the attempt in the check
        // below.
        if (!showsNewMix(*m_run))
            return;
        m_run->waitsForReplacement = false;
    }
    if (m_status.status().isPlaying.value_or(false) && m_status.status().compsegCount >= 1)
        cancel();
}

void MixStartIntent::cancel()
{
    if (!m_run && !m_gaveUp)
        return;
    if (m_run)
        m_run->cancelled = true;
    m_run.reset();
    setGaveUp(false);
    notify();
}

void MixStartIntent::clearGaveUp()
{
    if (!m_gaveUp)
        return;
    setGaveUp(false);
    notify();
}

void MixStartIntent::resetForNewHost()
{
    m_gaveUpMixName.reset();
    cancel();
}

void MixStartIntent::dispose()
{
    m_disposed = true;
    if (m_run)
        m_run->cancelled = true;
    m_run.reset();
    disconnect(m_watch);
}
