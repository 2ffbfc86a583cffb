/*
 * Takes a playlist selection from a button press to a playing mix. MixButton copies its
 * configuration into a selection and runs startMixFromSelection, which asks the user what it must
 * through bottom sheets, writes the selection to the playlist store, sends one start or rebuild
 * request over the engine link, and then waits for the new mix to become playable. Each step can
 * end the flow, and later steps rely on the answers before them. Because widgets and stores can
 * vanish during a wait, they are held in QPointers and checked again afterwards.
 * sendRebuildMixWithSeed is a shorter route that only sends the rebuild and reports the outcome.
 */
#include "widgets/mix_launcher/mix_launcher.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/failure_cause.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/websocket_service.h"
#include "state/deck/mix_start_intent.h"
#include "state/library/playlist_store.h"
#include "widgets/kit/bottom_sheet.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/mix_deck/undo_edits.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

const QString kMixTag = QStringLiteral("mix");

// Text is forced to plain because titles can carry playlist, song and mix names; with Qt's
// automatic format a name containing tags would be rendered as markup. An empty key leaves the
// label without an object name.
QLabel *sheetText(const QString &text, const QString &style, QWidget *parent, const QString &key = {})
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

const QString kTitleStyle = QStringLiteral("color: white; font-size: 17px; font-weight: 600;");
const QString kBodyStyle = QStringLiteral("color: #B0B0B0; font-size: 13px;");

// Builds a button that closes the sheet with the given answer. The answer is what the awaiting
// sheet function receives from ask(), and std::nullopt means that no choice was made. The button
// is parented to the sheet's content but placed in no layout; buttonRow does that.
QPushButton *sheetButton(BottomSheet *sheet, const QString &text, const QString &key, std::optional<int> answer,
                         bool filled = false)
{
    auto *button = new QPushButton(text, sheet->content());
    button->setObjectName(key);
    button->setMinimumHeight(36);
    button->setStyleSheet(filled ? QStringLiteral("QPushButton { background: #671DE7; color: white; border: none; "
                                                  "border-radius: 8px; padding: 6px 14px; }")
                                 : QStringLiteral("QPushButton { color: white; border: 1px solid #555; "
                                                  "border-radius: 8px; padding: 6px 14px; }"));
    QPointer<BottomSheet> guard(sheet);
    QObject::connect(button, &QPushButton::clicked, sheet, [guard, answer] {
        if (guard)
            guard->finish(answer);
    });
    return button;
}

/// One option of the open-mix sheet: a button that a tap, Space or Enter presses, named by its title.
class OptionCard : public QAbstractButton
{
public:
    OptionCard(const QString &key, const QString &icon, const QString &title, const QString &subtitle,
               std::function<void()> onTap, QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(key);
        // The button's own text is never painted, since paintEvent draws only the background; it
        // gives the card its accessible name. The visible title is the child label below.
        setText(title);
        setAccessibleDescription(subtitle);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The rule selects by object name so that the background and border stay on the card and
        // do not cascade to its labels, whose names are the key plus a suffix.
        setStyleSheet(QStringLiteral("#%1 { background: #262626; border: 1px solid #333; border-radius: 10px; }")
                          .arg(key));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->addWidget(sheetText(icon, QStringLiteral("color: white; font-size: 18px; border: none;"), this), 0,
                       Qt::AlignTop);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        column->addWidget(sheetText(title, QStringLiteral("color: white; font-size: 14px; font-weight: 700; "
                                                          "border: none;"),
                                    this, key + QStringLiteral("_title")));
        column->addWidget(sheetText(subtitle, QStringLiteral("color: #B0B0B0; font-size: 12px; border: none;"), this,
                                    key + QStringLiteral("_subtitle")));
        row->addLayout(column, 1);
        connect(this, &QAbstractButton::clicked, this, [tap = std::move(onTap)] {
            if (tap)
                tap();
        });
    }

    // With a layout installed, QWidget's hints come from that layout, so the card is sized by its
    // icon and its two text labels.
    QSize sizeHint() const override { return QWidget::sizeHint(); }
    QSize minimumSizeHint() const override { return QWidget::minimumSizeHint(); }

protected:
    // QAbstractButton leaves painting to its subclasses, and a custom widget must draw PE_Widget
    // itself for its style sheet background and border to appear. The child labels paint
    // themselves on top.
    void paintEvent(QPaintEvent *) override
    {
        // The card's face comes from its style sheet.
        QStyleOption option;
        option.initFrom(this);
        QPainter painter(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    }
};

// The leading stretch pushes the buttons to the right edge, in the order given. Adding the row to
// the sheet's body hands its ownership to that layout.
QHBoxLayout *buttonRow(BottomSheet *sheet, std::initializer_list<QPushButton *> buttons)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton *button : buttons)
        row->addWidget(button);
    sheet->body()->addLayout(row);
    return row;
}

/// Shows a notice on the presenter found when the flow began, hiding whatever it shows.
void showNotice(const QPointer<OverlayLayer> &presenter, const LaunchNotice &notice)
{
    if (!presenter)
        return;
    presenter->hideCurrent();
    MessageBarSpec spec;
    spec.text = notice.text;
    spec.duration = notice.duration;
    spec.key = notice.key;
    presenter->showMessageBar(std::move(spec));
}

/// The link's request of a kind, or a failure when there is no link to send it.
QCoro::Task<json::object> sendMixRequest(WebSocketService *link, MixRequestKind kind, QStringList mainPlaylists,
                                         QStringList vocalPlaylists, std::optional<OpenerSeed> seed)
{
    // Thrown inside the coroutine, so it surfaces when the task is awaited. The callers' catch
    // blocks then treat a missing link just like a request that failed.
    if (!link)
        throw std::runtime_error("no engine link");
    WebSocketService::MixRecipe recipe{mainPlaylists, vocalPlaylists};
    switch (kind) {
    // The link takes only the seed's clip id; the seed's label stays on this side for the notices.
    // Without a seed an empty id is sent.
    case MixRequestKind::RebuildMixWithSeed: {
        auto rebuild = link->requestRebuildMixWithSeed(seed ? seed->clipId : QString(), std::move(recipe));
        co_return co_await std::move(rebuild);
    }
    case MixRequestKind::RebuildMix: {
        auto rebuild = link->requestRebuildMix(std::move(recipe));
        co_return co_await std::move(rebuild);
    }
    // A plain start leaves the switch and is sent by the lines after it, so the function has a
    // request for each path out of the switch.
    case MixRequestKind::StartMix:
        break;
    }
    auto start = link->requestStartMix(std::move(recipe));
    co_return co_await std::move(start);
}

// Decides whether to ask about thin vocals, cheapest source first: a song count that already reads
// as thin settles it without a request. Otherwise the engine is queried about the playlist. With
// no link or a failed query the answer is false, which skips the question and lets the launch go
// on.
QCoro::Task<bool> isThin(WebSocketService *link, std::optional<std::int64_t> songCount, QString playlist)
{
    if (thinFromSongCount(songCount))
        co_return true;
    if (!link)
        co_return false;
    try {
        auto query = link->sendQueryClips(thinVocalsQuery(playlist).toJson());
        const json::object reply = co_await std::move(query);
        co_return thinFromQueryReply(reply);
    } catch (...) {
        // An unanswered count is not a reason to hold the start back.
        co_return false;
    }
}

} // namespace

MixLauncher::MixLauncher(SelectTab selectTab, QObject *parent)
    : QObject(parent)
    , m_selectTab(std::move(selectTab))
{
    setObjectName(QStringLiteral("mix_launcher"));
}

void MixLauncher::selectTab(const QString &label) const
{
    if (m_selectTab)
        m_selectTab(label);
}

// Climbs from the widget through its parents and looks only at the direct children of each, so the
// nearest launcher wins. A launcher must therefore be a direct child of the context or of one of
// its ancestors to be found. A null context gives null.
MixLauncher *MixLauncher::maybeOf(const QWidget *context)
{
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        if (auto *launcher = w->findChild<MixLauncher *>(QString(), Qt::FindDirectChildrenOnly))
            return launcher;
    }
    return nullptr;
}

// Has three outcomes: true to widen the vocals to all songs, false to keep the playlist, and
// std::nullopt when the sheet could not open or closed without an answer. The buttons answer 1 and
// 0, and the comparison at the end turns these into the bool.
QCoro::Task<std::optional<bool>> showThinVocalsSheet(QWidget *context, QString playlistName)
{
    BottomSheet *sheet = openBottomSheet(context, QStringLiteral("mix_thin_vocals_sheet"));
    if (!sheet)
        co_return std::nullopt;
    sheet->body()->addWidget(
        sheetText(ProductCopy::mixLaunchThinVocalsTitle(playlistName), kTitleStyle, sheet->content()));
    sheet->body()->addWidget(sheetText(QStringLiteral("Vocals come from this playlist too. Take vocals from your whole "
                                                      "library for more mashups."),
                                       kBodyStyle, sheet->content()));
    buttonRow(sheet, {sheetButton(sheet, QStringLiteral("Keep playlist"), QStringLiteral("mix_thin_vocals_keep"), 0),
                      sheetButton(sheet, QStringLiteral("Vocals from all songs"), QStringLiteral("mix_thin_vocals_widen"),
                                  1, true)});
    auto asked = sheet->ask();
    const std::optional<int> value = co_await std::move(asked);
    if (!value)
        co_return std::nullopt;
    co_return *value == 1;
}

// Asks what to do about a mix that is already live. Each card sends its MixWhileLive value through
// the sheet as an int, and the cast at the end turns it back, so the sheet must be finished only
// with values of that enum.
QCoro::Task<std::optional<MixWhileLive>> showNowOrBlendSheet(QWidget *context, QString mixName, bool playing,
                                                             QString label)
{
    BottomSheet *sheet = openBottomSheet(context, QStringLiteral("mix_now_or_blend_sheet"));
    if (!sheet)
        co_return std::nullopt;
    sheet->body()->addWidget(sheetText(nowOrBlendTitle(mixName), kTitleStyle, sheet->content(),
                                       QStringLiteral("mix_now_or_blend_title")));
    QPointer<BottomSheet> guard(sheet);
    // Makes the tap callback for one card. The sheet is held weakly, so a tap handled after the
    // sheet is destroyed does nothing.
    const auto answerWith = [guard](MixWhileLive choice) {
        return [guard, choice] {
            if (guard)
                guard->finish(static_cast<int>(choice));
        };
    };
    sheet->body()->addWidget(new OptionCard(QStringLiteral("mix_now_or_blend_start_fresh"), QStringLiteral("↻"),
                                            ProductCopy::mixLaunchNowOrBlendStartTitle(label),
                                            startFreshSubtitle(mixName), answerWith(MixWhileLive::StartFresh),
                                            sheet->content()));
    sheet->body()->addWidget(new OptionCard(QStringLiteral("mix_now_or_blend_blend"), QStringLiteral("⇄"),
                                            QStringLiteral("Blend into this mix"), blendSubtitle(playing),
                                            answerWith(MixWhileLive::BlendOver), sheet->content()));
    // Cancel finishes with no value rather than a number, because any number would be cast to a
    // MixWhileLive choice.
    buttonRow(sheet, {sheetButton(sheet, QStringLiteral("Cancel"), QStringLiteral("mix_now_or_blend_cancel"),
                                  std::nullopt)});
    auto asked = sheet->ask();
    const std::optional<int> value = co_await std::move(asked);
    if (!value)
        co_return std::nullopt;
    co_return static_cast<MixWhileLive>(*value);
}

// Confirms replacing a mix with one built from a song. Cancel yields false while an unopened or
// dismissed sheet yields std::nullopt, so a caller that wants consent must test for true and not
// just for a value.
QCoro::Task<std::optional<bool>> showRebuildFromSongSheet(QWidget *context, bool hasTimeline, QString songLabel,
                                                          bool startsPlaying)
{
    BottomSheet *sheet = openBottomSheet(context, QStringLiteral("mix_rebuild_from_song_sheet"));
    if (!sheet)
        co_return std::nullopt;
    sheet->body()->addWidget(sheetText(ProductCopy::mixLaunchRebuildTitle(songLabel), kTitleStyle, sheet->content(),
                                       QStringLiteral("mix_rebuild_from_song_title")));
    sheet->body()->addWidget(sheetText(rebuildFromSongBody(hasTimeline, startsPlaying), kBodyStyle, sheet->content(),
                                       QStringLiteral("mix_rebuild_from_song_body")));
    buttonRow(sheet,
              {sheetButton(sheet, QStringLiteral("Cancel"), QStringLiteral("mix_rebuild_from_song_cancel"), 0),
               sheetButton(sheet, QStringLiteral("Rebuild mix"), QStringLiteral("mix_rebuild_from_song_confirm"), 1,
                           true)});
    auto asked = sheet->ask();
    const std::optional<int> value = co_await std::move(asked);
    if (!value)
        co_return std::nullopt;
    co_return *value == 1;
}

// Runs the whole launch: questions, selection write, request, then the wait for Play. The
// parameters are taken by value because the coroutine suspends many times and must not refer to a
// caller's objects that may be gone by then.
QCoro::Task<> startMixFromSelection(QWidget *context, MixScreens screens, MixSelection selection)
{
    const QPointer<QWidget> screen(context);
    const QPointer<MixLauncher> launcher(MixLauncher::maybeOf(context));
    const QPointer<MixStartIntent> intent(screens.stores.mixStartIntent);
    // The playlist store is checked after each wait: a test or a shutdown can take it away meanwhile.
    const QPointer<PlaylistStore> playlists(screens.stores.playlists);
    if (!playlists)
        throw std::logic_error("startMixFromSelection needs the playlist store");
    const MixStatusStore *status = screens.stores.mixStatus;
    // Looked up before the first wait, so notices can still be shown after the widget that began
    // the flow is destroyed, as long as the layer itself lives.
    const QPointer<OverlayLayer> presenter(context ? nearestOverlayLayer(context) : nullptr);
    const bool connected = connectedFrom(screens);
    WebSocketService *link = screens.link;
    const QString label = selection.label;

    // Taken once, before any wait. The choice of sheet, the kind of request and the wait for Play
    // all use this same snapshot, so they agree even if the mix changes while the user is
    // deciding.
    const OpenMixFacts facts =
        openMixFacts(mixRunningOrNull(status), mixHasTimelineOrNull(status), mixIsPlayingOrNull(status));

    bool widen = false;
    // The front() calls below need a non-empty main list, so thinVocalsCheckRuns must not pass an
    // empty one.
    if (thinVocalsCheckRuns(selection.mainPlaylists, selection.vocalPlaylists)) {
        auto check = isThin(link, selection.songCount, selection.mainPlaylists.front());
        const bool thin = co_await std::move(check);
        if (!screen)
            co_return;
        if (thin) {
            auto ask = showThinVocalsSheet(screen, selection.mainPlaylists.front());
            const std::optional<bool> answer = co_await std::move(ask);
            // Closing the sheet abandons the launch with nothing written or sent. "Keep playlist"
            // is a real answer: it goes on with widen false.
            if (!answer || !screen)
                co_return;
            widen = *answer;
        }
    }

    bool blend = false;
    // Without a seed, only a live mix raises a question, and blending is possible. With a seed the
    // mix is always rebuilt, so confirmation is asked as soon as a mix is running or a timeline
    // exists, even if it is not live.
    if (!selection.seed) {
        if (facts.live) {
            auto ask = showNowOrBlendSheet(screen, mixNameOrNull(status).value_or(QString()).trimmed(),
                                           mixIsPlayingOrNull(status).value_or(false), label);
            const std::optional<MixWhileLive> answer = co_await std::move(ask);
            if (!answer || !screen)
                co_return;
            blend = *answer == MixWhileLive::BlendOver;
        }
    } else if (facts.running || facts.hasTimeline) {
        auto ask = showRebuildFromSongSheet(screen, facts.hasTimeline, selection.seed->label, true);
        const std::optional<bool> answer = co_await std::move(ask);
        // Comparing the optional with true stops on both Cancel (false) and a dismissed sheet
        // (empty).
        if (answer != true || !screen)
            co_return;
    }

    if (!playlists)
        co_return;
    // Uses the same widen value as the write below, so the vocal playlists in the request match
    // the stored selection.
    const QStringList vocals = vocalsToSend(selection.mainPlaylists, selection.vocalPlaylists, widen);
    // The selection is written before any mix request, so a failed write ends the launch with the
    // current mix left running.
    auto write = applySelection(*playlists, selection.mainPlaylists, selection.vocalPlaylists, widen);
    const SelectionWrite written = co_await std::move(write);
    if (!playlists)
        co_return;
    if (written != SelectionWrite::Applied) {
        showNotice(presenter, {selectionWriteText(written, label, playlists->lastActionFailure()),
                               QStringLiteral("mix_source_set_failed_snackbar"), 4s});
        // Must follow the notice, whose text is built from this failure; clearing first would lose
        // the reason.
        playlists->clearActionFailure();
        co_return;
    }
    // Blending sends no start request: the selection written above is all this flow does for it,
    // and the notice confirms it.
    if (blend) {
        showNotice(presenter, blendStartedNotice(label));
        co_return;
    }

    // Read before the request, after which the store may already name the new mix. It tells the
    // play wait which mix is being replaced, and stays empty when nothing was live.
    const std::optional<QString> replacedMixName = facts.live && status ? mixNameOrNull(status) : std::nullopt;
    json::object reply;
    try {
        auto request = sendMixRequest(link, mixRequestFor(selection.seed.has_value(), facts.live),
                                      selection.mainPlaylists, vocals, selection.seed);
        reply = co_await std::move(request);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        AppLog::w(kMixTag, QStringLiteral("start_mix failed"), FatalHandler::describe(failure));
        showNotice(presenter, {messageForCause(causeOfFailure(failure, connected), QStringLiteral("start the mix")),
                               QStringLiteral("mix_start_failed_snackbar"), 4s});
        co_return;
    }
    const StartReplyReading reading = readStartReply(reply, label, selection.seed);
    if (reading.kind == StartReplyReading::Kind::Refused) {
        showNotice(presenter, {mixStartFailureMessage(reply, QStringLiteral("Couldn't start the mix. Try again.")),
                               QStringLiteral("mix_start_failed_snackbar"), 4s});
        co_return;
    }
    // The notice is dereferenced unchecked, so readStartReply must fill it for every kind except
    // Refused.
    showNotice(presenter, *reading.notice);
    if (launcher)
        launcher->selectTab(QStringLiteral("Live Mix"));
    // No new mix is being built in this case, so there is nothing to wait for and Play is not
    // requested.
    if (reading.kind == StartReplyReading::Kind::AlreadyRunning)
        co_return;

    // Stays empty when there is neither an intent nor a link to wait with. Only an explicit false
    // leads to the timeout notice at the end.
    std::optional<bool> played;
    try {
        if (intent) {
            auto wait = intent->playWhenBuilt(facts.live, replacedMixName);
            played = co_await std::move(wait);
        } else if (link) {
            // Fallback for screens without a start intent: the link is asked to check once a
            // second and give up after 90 seconds.
            WebSocketService::PlayWhenReady options;
            options.minSurplus = 3;
            options.pollEvery = 1s;
            options.timeout = 90s;
            auto wait = link->playWhenMixReady(std::move(options));
            played = co_await std::move(wait);
        }
    } catch (...) {
        // The mix started; only the automatic Play did not happen, and the deck's button still does.
        AppLog::w(kMixTag, QStringLiteral("play when ready failed"), FatalHandler::describe(std::current_exception()));
        co_return;
    }
    if (played == false)
        showNotice(presenter, playTimeoutNotice());
}

// Sends a seeded rebuild straight away: it asks no question, writes no selection, switches no tab
// and does not wait for Play. True means the engine accepted the rebuild, not that the mix is
// ready. Failures are logged and shown here and come back as false, so the caller need not report
// them again.
QCoro::Task<bool> sendRebuildMixWithSeed(QWidget *context, MixScreens screens, QStringList mainPlaylists,
                                         OpenerSeed seed, QStringList vocalPlaylists)
{
    const QPointer<OverlayLayer> presenter(context ? nearestOverlayLayer(context) : nullptr);
    const bool connected = connectedFrom(screens);
    json::object reply;
    try {
        auto request = sendMixRequest(screens.link, MixRequestKind::RebuildMixWithSeed, mainPlaylists, vocalPlaylists,
                                      seed);
        reply = co_await std::move(request);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        AppLog::w(kMixTag, QStringLiteral("rebuild_mix_with_seed failed"), FatalHandler::describe(failure));
        showNotice(presenter, {messageForCause(causeOfFailure(failure, connected), QStringLiteral("rebuild the mix")),
                               QStringLiteral("mix_rebuild_failed_snackbar"), 4s});
        co_return false;
    }
    // Only the status "success" counts as accepted. Any other reply falls through to the refusal
    // notice, even though the request itself was answered.
    if (jsonString(reply, "status") == "success") {
        showNotice(presenter, {ProductCopy::mixLaunchRebuildStarted(seed.label),
                               QStringLiteral("mix_rebuild_started_snackbar"), 5s});
        co_return true;
    }
    showNotice(presenter, {mixStartFailureMessage(reply, QStringLiteral("Couldn't rebuild the mix. Try again.")),
                           QStringLiteral("mix_rebuild_failed_snackbar"), 5s});
    co_return false;
}

// The look is fixed here: prominent wins if outlined is set too, and with neither the button is
// flat. The final refresh gives the button its first enabled state and tooltip.
MixButton::MixButton(MixScreens screens, MixButtonConfig config, QWidget *parent)
    : QPushButton(parent)
    , m_screens(std::move(screens))
    , m_config(std::move(config))
{
    setText(QStringLiteral("▶ ") + m_config.caption);
    if (m_config.prominent) {
        setMinimumHeight(34);
        setStyleSheet(QStringLiteral("QPushButton { background: #671DE7; color: white; border: none; border-radius: "
                                     "8px; padding: 4px 14px; font-size: 13px; } QPushButton:disabled { "
                                     "background: #3A3A3A; color: #A6A6A6; }"));
    } else if (m_config.outlined) {
        setMinimumHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setStyleSheet(QStringLiteral("QPushButton { color: white; border: 1px solid #671DE7; border-radius: 8px; "
                                     "padding: 4px 12px; font-size: 12px; } QPushButton:disabled { color: #A6A6A6; "
                                     "border-color: #444; }"));
    } else {
        setMinimumHeight(30);
        setFlat(true);
        setStyleSheet(QStringLiteral("QPushButton { color: #B89CFF; border: none; padding: 2px 8px; font-size: "
                                     "12px; } QPushButton:disabled { color: #A6A6A6; }"));
    }
    connect(this, &QPushButton::clicked, this, &MixButton::press);
    refresh();
}

// Keeps the old look flags, since heights and style sheets are applied only in the constructor and
// new flags would not match what is drawn. A launch in progress is unaffected, because press
// copied its selection.
void MixButton::setConfig(MixButtonConfig config)
{
    config.prominent = m_config.prominent;
    config.outlined = m_config.outlined;
    m_config = std::move(config);
    setText(QStringLiteral("▶ ") + m_config.caption);
    refresh();
}

// Derives the enabled state and tooltip from the configuration and the busy flag, so it must be
// called after either changes.
void MixButton::refresh()
{
    setEnabled(mixButtonEnabled(m_config.songCount, m_busy));
    setToolTip(mixButtonTooltip(m_config.label, m_config.tooltip, m_config.seed, m_config.songCount));
}

void MixButton::press()
{
    if (m_busy)
        return;
    // Set before the flow starts, because the coroutine runs at once up to its first real wait and
    // may even finish there. Setting it afterwards could leave the button busy for good.
    m_busy = true;
    refresh();
    MixSelection selection{m_config.label, m_config.songCount, m_config.seed, m_config.playlists,
                           m_config.vocalPlaylists};
    fireAndForget(run(QPointer<MixButton>(this), m_screens, std::move(selection)), QStringLiteral("mix button"));
}

// Works through the weak self pointer, as the button can be destroyed while the flow waits. The
// button stays disabled for the whole flow, including the wait for Play after the mix has started.
QCoro::Task<> MixButton::run(QPointer<MixButton> self, MixScreens screens, MixSelection selection)
{
    // The exception is kept until the busy flag is cleared, so a failed launch still leaves the
    // button usable. It is then rethrown to the caller's fireAndForget.
    std::exception_ptr failure;
    try {
        auto flow = startMixFromSelection(self, std::move(screens), std::move(selection));
        co_await std::move(flow);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        self->m_busy = false;
        self->refresh();
    }
    if (failure)
        std::rethrow_exception(failure);
}
