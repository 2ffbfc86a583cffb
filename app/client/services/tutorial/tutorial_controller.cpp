/*
 * Decides when a tip appears and when it goes. Store and link signals, surface changes and anchor
 * registrations lead to evaluate(), which does nothing until load() has finished. It then either
 * checks the tip on screen or picks one candidate for the active surface and passes it to show().
 * While a tip is up, two clock timers drive its removal and a regular position check. m_outcomes
 * and m_gestureCounts decide what is still worth teaching; both are written to the preferences as
 * they change, once load() has set m_preferences.
 */
#include "services/tutorial/tutorial_controller.h"

#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "models/mix/mix_wire_error.h"
#include "services/engine_link/websocket_service.h"
#include "state/library/playlist_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"

#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

namespace {

// These keys are written in one launch and read in the next, so renaming one loses the value
// already stored.
const QString kTipsKey = QStringLiteral("tutorial_tips_enabled");
const QString kSessionKey = QStringLiteral("tutorial_session_count");
const QString kShown = QStringLiteral("shown");
const QString kPreempted = QStringLiteral("preempted");

std::chrono::microseconds since(WallTime now, WallTime then)
{
    return now - then;
}

} // namespace

TutorialController::TutorialController(Inputs inputs, Clock &clock, QObject *parent)
    : TipsSwitch(parent)
    , m_inputs(std::move(inputs))
    , m_clock(clock)
{
    // A mix that is already playing sends no start signal, so its playing time counts from
    // construction.
    if (m_inputs.mixStore && m_inputs.mixStore->playback().isPlaying)
        m_playingSince = m_clock.now();
    const auto evaluateNow = [this] { evaluate(); };
    if (m_inputs.mixStore)
        m_connections.push_back(connect(m_inputs.mixStore, &MixStore::changed, this, [this] { onMixChanged(); }));
    if (m_inputs.mixStatus)
        m_connections.push_back(connect(m_inputs.mixStatus, &MixStatusStore::changed, this, evaluateNow));
    if (m_inputs.playlists)
        m_connections.push_back(connect(m_inputs.playlists, &PlaylistStore::changed, this, evaluateNow));
    if (m_inputs.link) {
        m_connections.push_back(
            connect(m_inputs.link, &WebSocketService::capabilityReportChanged, this, evaluateNow));
        m_connections.push_back(connect(m_inputs.link, &WebSocketService::engineStartupChanged, this, evaluateNow));
    }
}

TutorialController::~TutorialController()
{
    dispose();
}

QCoro::Task<> TutorialController::load()
{
    // The controller can be destroyed while the coroutine is suspended, so after the await `self`
    // is tested before any member is touched.
    QPointer self(this);
    if (m_disposed)
        co_return;
    m_preferences = m_inputs.preferences;
    Preferences *prefs = m_preferences;
    if (prefs) {
        m_tipsEnabled = prefs->getBool(kTipsKey).value_or(true);
        // Counts this launch as well: a stored 3 gives session 4, and a first launch gives 1.
        m_sessionCount = static_cast<int>(prefs->getInt(kSessionKey).value_or(0)) + 1;
        prefs->setInt(kSessionKey, m_sessionCount);
    } else {
        m_sessionCount = 1;
    }
    if (m_inputs.readLaunchTipsEnabled) {
        auto launch = m_inputs.readLaunchTipsEnabled();
        const std::optional<bool> fromLaunch = co_await std::move(launch);
        if (!self || m_disposed)
            co_return;
        // A launch value that differs from the stored switch replaces it and is saved, so it also
        // holds for later launches.
        if (fromLaunch && *fromLaunch != m_tipsEnabled) {
            m_tipsEnabled = *fromLaunch;
            if (prefs)
                prefs->setBool(kTipsKey, m_tipsEnabled);
        }
    }
    if (prefs) {
        for (const TutorialMoment &moment : tutorialMoments()) {
            if (const auto outcome = prefs->getString(moment.prefKey()))
                m_outcomes[moment.prefKey()] = *outcome;
        }
        // Gestures reported before the load count too: the larger count wins.
        for (const QString &gesture : tutorialGestureIds()) {
            const int stored = static_cast<int>(prefs->getInt(tutorialGestureCountKey(gesture)).value_or(0));
            const int inMemory = gestureCount(gesture);
            // With 2 gestures in memory and 1 stored, 2 is written back. With 2 in memory and 5
            // stored, memory takes 5; the two counts are not added.
            if (inMemory > stored)
                prefs->setInt(tutorialGestureCountKey(gesture), inMemory);
            else if (stored > 0)
                m_gestureCounts[gesture] = stored;
        }
    }
    m_loaded = true;
    evaluate();
    emit changed();
}

void TutorialController::setActiveSurface(const QString &surface)
{
    if (m_disposed || m_activeSurface == surface)
        return;
    m_activeSurface = surface;
    emit activeSurfaceChanged();
    evaluate();
}

void TutorialController::noteWizardCompleted()
{
    // Affects only the choice of new tips; a tip that is already showing stays up.
    m_quietUntil = m_clock.now() + kQuietWindow;
}

void TutorialController::setTipsEnabled(bool enabled)
{
    if (m_disposed || enabled == m_tipsEnabled)
        return;
    m_tipsEnabled = enabled;
    if (!enabled)
        hide();
    emit changed();
    if (m_preferences)
        m_preferences->setBool(kTipsKey, enabled);
    if (enabled)
        evaluate();
}

void TutorialController::noteGesture(const QString &gesture)
{
    if (m_disposed)
        return;
    const int count = ++m_gestureCounts[gesture];
    if (m_preferences)
        m_preferences->setInt(tutorialGestureCountKey(gesture), count);
    // Using the control while its tip is up counts as acting on it. The line is written before
    // hide(), because hide() clears m_visible.
    if (m_visible && m_visible->gesture == gesture) {
        writeLine(lineFor("acted", *m_visible, true));
        hide();
        return;
    }
    // m_lastShown outlives the tip, so a gesture made up to and including 120 s after the tip
    // appeared is still logged as acted on.
    if (m_lastShown && m_lastShown->gesture == gesture && m_lastShownAt
        && since(m_clock.now(), *m_lastShownAt) <= kActedWindow)
        writeLine(lineFor("acted", *m_lastShown, true));
}

int TutorialController::registerAnchor(const QString &momentId, AnchorResolver resolver)
{
    const int handle = m_nextHandle++;
    m_anchors[momentId].push_back({handle, std::move(resolver)});
    // Evaluation waits for the event loop, so the resolver is not called from inside the
    // registration, and several registrations in one turn share one pass.
    scheduleEvaluation();
    return handle;
}

void TutorialController::unregisterAnchor(const QString &momentId, int handle)
{
    const auto it = m_anchors.find(momentId);
    if (it == m_anchors.end())
        return;
    auto &list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [handle](const Anchor &a) { return a.handle == handle; }),
               list.end());
    // Removing the empty list keeps m_anchors limited to moments that have at least one resolver.
    // An unknown moment has already returned above without scheduling anything.
    if (list.empty())
        m_anchors.erase(it);
    scheduleEvaluation();
}

void TutorialController::dismissVisible(bool logDismissal)
{
    if (logDismissal && m_visible)
        writeLine(lineFor("dismissed", *m_visible, true));
    hide();
}

void TutorialController::dispose()
{
    if (m_disposed)
        return;
    // Set before the teardown so that an evaluation already queued by scheduleEvaluation() returns
    // at once. The destructor calls dispose() too, and this flag makes the second call do nothing.
    m_disposed = true;
    m_autoHide.reset();
    m_check.reset();
    for (const auto &c : m_connections)
        disconnect(c);
    m_connections.clear();
    // Deleting the relay also ends its connections, which are not in m_connections. The QPointer
    // turns null, so precedenceInputs() returns null from then on.
    delete m_precedence.data();
}

std::optional<QRectF> TutorialController::visibleAnchorRect() const
{
    return m_visible ? resolveAnchor(m_visible->id) : std::nullopt;
}

bool TutorialController::brokenBannerVisible() const
{
    // A store or link that was not supplied counts as no problem, so it does not hold tips back.
    if (const MixStore *mix = m_inputs.mixStore) {
        if (mix->wsStatus() != LinkStatus::Connected)
            return true;
        const QString &health = mix->health().engineHealth;
        if (health == QStringLiteral("restarting") || health == QStringLiteral("degraded"))
            return true;
        if (mix->health().audioOutputDegraded)
            return true;
    }
    if (const WebSocketService *link = m_inputs.link) {
        if (link->capabilityReport().reportsDegradation() || link->engineStartup().restartBudgetExhausted())
            return true;
    }
    return false;
}

// Only the home and settings surfaces have an advisory to look at; for other surfaces the answer
// is false.
bool TutorialController::advisoryOnSurface(const QString &surface) const
{
    if (surface == kSurfaceHome)
        return m_inputs.mixStore && m_inputs.mixStore->overlayLossAdvisory().has_value();
    if (surface == kSurfaceSettings)
        return m_inputs.mixStatus && m_inputs.mixStatus->qualitySupplyAdvisory().has_value();
    return false;
}

std::optional<QString> TutorialController::outcomeOf(const QString &momentId) const
{
    const TutorialMoment *moment = tutorialMoment(momentId);
    if (!moment)
        return std::nullopt;
    const auto it = m_outcomes.find(moment->prefKey());
    return it == m_outcomes.end() ? std::nullopt : std::optional<QString>(it->second);
}

TutorialPrecedenceInputs *TutorialController::precedenceInputs()
{
    if (m_precedence || m_disposed)
        return m_precedence;
    m_precedence = new TutorialPrecedenceInputs(this);
    TutorialPrecedenceInputs *relay = m_precedence;
    // The relay is the receiver, so these connections live exactly as long as it does.
    if (m_inputs.mixStore)
        connect(m_inputs.mixStore, &MixStore::changed, relay, &TutorialPrecedenceInputs::changed);
    if (m_inputs.mixStatus)
        connect(m_inputs.mixStatus, &MixStatusStore::changed, relay, &TutorialPrecedenceInputs::changed);
    if (m_inputs.link) {
        connect(m_inputs.link, &WebSocketService::capabilityReportChanged, relay, &TutorialPrecedenceInputs::changed);
        connect(m_inputs.link, &WebSocketService::engineStartupChanged, relay, &TutorialPrecedenceInputs::changed);
    }
    return relay;
}

bool TutorialController::serverPlaying() const
{
    return m_inputs.mixStore && m_inputs.mixStore->playback().isPlaying;
}

std::chrono::milliseconds TutorialController::playingFor() const
{
    if (!m_playingSince)
        return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(since(m_clock.now(), *m_playingSince));
}

bool TutorialController::canSteerMix() const
{
    return m_inputs.mixStore && m_inputs.mixStore->connection().connectionClass == ConnectionClass::Host;
}

bool TutorialController::mixExists() const
{
    // Segments that are absent and segments that are present but empty both count as no mix.
    return m_inputs.mixStore && m_inputs.mixStore->segments() && !m_inputs.mixStore->segments()->empty();
}

bool TutorialController::playlistExists() const
{
    return m_inputs.playlists && m_inputs.playlists->hasOrigins();
}

int TutorialController::gestureCount(const QString &gesture) const
{
    const auto it = m_gestureCounts.find(gesture);
    return it == m_gestureCounts.end() ? 0 : it->second;
}

bool TutorialController::anchorVisible(const QString &momentId) const
{
    return resolveAnchor(momentId).has_value();
}

bool TutorialController::momentTaught(const QString &momentId) const
{
    // An unknown id throws here, while outcomeOf() returns none for it. Both outcomes count as
    // taught, "shown" as well as "preempted".
    if (!tutorialMoment(momentId))
        throw ArgumentError("momentId", "no such tutorial moment", momentId.toStdString());
    return outcomeOf(momentId).has_value();
}

// ---------------------------------------------------------------- evaluation

void TutorialController::onMixChanged()
{
    // The start time is set once per stretch of playing, so other mix changes during playback do
    // not restart playingFor(). Stopping clears it, and the next start counts from zero.
    if (serverPlaying() && !m_playingSince)
        m_playingSince = m_clock.now();
    else if (!serverPlaying())
        m_playingSince.reset();
    evaluate();
}

void TutorialController::scheduleEvaluation()
{
    if (m_evaluateScheduled || m_disposed)
        return;
    m_evaluateScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before evaluate() so that an anchor change made during the pass can queue
        // another one.
        m_evaluateScheduled = false;
        evaluate();
    });
}

bool TutorialController::inQuietWindow() const
{
    // The end is inclusive: exactly 60 s after noteWizardCompleted() is still quiet.
    return m_quietUntil && m_clock.now() <= *m_quietUntil;
}

bool TutorialController::mayShowNow(const TutorialMoment &moment, bool quiet) const
{
    return !quiet || moment.showsInQuietWindow;
}

void TutorialController::evaluate()
{
    if (m_disposed || !m_loaded || !m_tipsEnabled)
        return;
    // A problem banner takes precedence over tips, including one already on screen. That tip keeps
    // its "shown" outcome and does not come back.
    if (brokenBannerVisible()) {
        hide();
        return;
    }
    // With a tip up, this pass can only take it down; a successor has to wait for a later
    // evaluation. A vanished anchor is not tested here but in onCheck().
    if (m_visible) {
        if (advisoryOnSurface(m_visible->surface) || m_activeSurface != m_visible->surface)
            hide();
        return;
    }
    const bool quiet = inQuietWindow();
    const auto &moments = tutorialMoments();
    if (quiet && std::none_of(moments.begin(), moments.end(), [](const TutorialMoment &m) { return m.showsInQuietWindow; }))
        return;
    if (m_showsThisSession >= kShowsPerLaunch)
        return;
    const WallTime now = m_clock.now();
    // Measured from when the last tip appeared, not from when it went. A tip shown at 0 s and
    // hidden at 20 s blocks the next until 90 s.
    if (m_lastShownAt && since(now, *m_lastShownAt) < kSpacing)
        return;
    // Runs before the search so that a tip whose gesture the user has already made gets an outcome
    // and drops out of eligible().
    sweepPreempted();
    if (!m_activeSurface || advisoryOnSurface(*m_activeSurface))
        return;
    const TutorialMoment *candidate = nullptr;
    for (const TutorialMoment &m : moments) {
        if (m.surface != *m_activeSurface || !mayShowNow(m, quiet) || !eligible(m))
            continue;
        // A lower tier number wins, and the strict comparison keeps list order on a tie: tiers 2,
        // 1, 1 select the second entry.
        if (!candidate || m.tier < candidate->tier)
            candidate = &m;
    }
    if (!candidate)
        return;
    // The candidate has the lowest eligible tier on the active surface, so a moment that outranks
    // it belongs to another surface whose anchor resolves now.
    const bool outranked = std::any_of(moments.begin(), moments.end(), [&](const TutorialMoment &m) {
        return m.tier < candidate->tier && mayShowNow(m, quiet) && eligible(m);
    });
    if (outranked) {
        // try_emplace keeps the first time this candidate was held back. If that was at 0 s, it
        // still waits at 100 s, but from 180 s it may show although it is outranked.
        const WallTime first = m_outrankedSince.try_emplace(candidate->id, now).first->second;
        if (since(now, first) < kOutrankedHold)
            return;
    }
    show(*candidate);
}

bool TutorialController::eligible(const TutorialMoment &moment) const
{
    // The outcome lookup comes first and the anchor last, so resolvers run only for moments that
    // pass the other tests.
    return !m_outcomes.contains(moment.prefKey()) && !advisoryOnSurface(moment.surface) && moment.condition(*this)
           && anchorVisible(moment.id);
}

std::optional<QRectF> TutorialController::resolveAnchor(const QString &momentId) const
{
    const auto it = m_anchors.find(momentId);
    if (it == m_anchors.end())
        return std::nullopt;
    for (const Anchor &anchor : it->second) {
        if (!anchor.resolve)
            continue;
        const std::optional<QRectF> rect = anchor.resolve();
        // A moment can have several anchors; the first in registration order with a non-empty
        // rectangle is used. Zero width or height counts as not visible.
        if (rect && rect->width() > 0 && rect->height() > 0)
            return rect;
    }
    return std::nullopt;
}

void TutorialController::sweepPreempted()
{
    for (const TutorialMoment &m : tutorialMoments()) {
        if (m_outcomes.contains(m.prefKey()) || gestureCount(m.gesture) <= 0)
            continue;
        m_outcomes[m.prefKey()] = kPreempted;
        if (m_preferences)
            m_preferences->setString(m.prefKey(), kPreempted);
        writeLine(lineFor("preempted", m, false));
    }
}

void TutorialController::show(const TutorialMoment &moment)
{
    // Recorded as soon as the tip appears, so it is not offered again in this launch or, with
    // preferences, in a later one, however it ends.
    m_outcomes[moment.prefKey()] = kShown;
    if (m_preferences)
        m_preferences->setString(moment.prefKey(), kShown);
    // Points into the list from tutorialMoments(), so that list must keep its entries in place
    // while m_visible or m_lastShown is set.
    m_visible = &moment;
    m_lastShown = &moment;
    m_lastShownAt = m_clock.now();
    ++m_showsThisSession;
    writeLine(lineFor("shown", moment, false));
    m_autoHide = m_clock.createTimer();
    m_autoHide->setSingleShot(true);
    // Running out of time passes false, so no dismissed line is written for it.
    connect(m_autoHide.get(), &Timer::timeout, this, [this] { dismissVisible(false); });
    m_autoHide->start(kAutoHide);
    m_check = m_clock.createTimer();
    connect(m_check.get(), &Timer::timeout, this, [this] { onCheck(); });
    m_check->start(kCheckEvery);
    emit changed();
}

void TutorialController::onCheck()
{
    // The repeated signal lets listeners read visibleAnchorRect() again and follow a control that
    // moves. When the surface changes or the anchor stops resolving, the tip goes at the next
    // check.
    if (m_visible && m_activeSurface == m_visible->surface && anchorVisible(m_visible->id))
        emit changed();
    else
        hide();
}

void TutorialController::hide()
{
    // The timers may be the caller: stop them now, free them on the next turn.
    if (m_autoHide) {
        m_autoHide->stop();
        m_autoHide.release()->deleteLater();
    }
    if (m_check) {
        m_check->stop();
        m_check.release()->deleteLater();
    }
    if (!m_visible)
        return;
    // Cleared before the signal so that listeners already see no visible tip. Without a tip,
    // hide() returns above and sends nothing.
    m_visible = nullptr;
    emit changed();
}

QString TutorialController::lineFor(const char *verb, const TutorialMoment &moment, bool withAfter) const
{
    QString line = QStringLiteral("%1 moment=%2 v=%3").arg(QString::fromLatin1(verb), moment.id).arg(moment.version);
    if (withAfter) {
        // Time since the last tip appeared, or 0 if none has: a gesture 1.5 s later ends the line
        // with after_ms=1500.
        const std::int64_t ms = m_lastShownAt ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    since(m_clock.now(), *m_lastShownAt))
                                                    .count()
                                              : 0;
        line += QStringLiteral(" after_ms=%1").arg(ms);
    }
    return line;
}

void TutorialController::writeLine(const QString &line)
{
    static const QRegularExpression after(QStringLiteral(" after_ms=\\d+$"));
    // The elapsed time is cut from the key, so the same verb, moment and version is logged once
    // per controller even when the delays differ.
    QString key = line;
    key.remove(after);
    if (!m_loggedLines.insert(key).second)
        return;
    AppLog::i(QStringLiteral("tutorial"), line);
}
