/*
 * Lets the user choose the song a mix opens with, and starts or rebuilds a mix from that choice.
 * Two bottom sheets do the asking. One holds a song browser, the other offers ready alternatives
 * and can open the first on top of itself. Both are coroutines that write the chosen seed into a
 * shared slot, finish the sheet with a plain number and return the seed once the sheet has
 * answered. Two small widgets start such flows, and since they can be destroyed while a sheet is
 * open, they check a QPointer to themselves after each wait. The launcher's calls come in as hooks
 * that may be empty, so the controls must test a hook before using it.
 */
#include "widgets/opener_picker/opener_picker.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "models/library/query_clip_row.h"
#include "state/library/library_filter_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "services/engine_link/websocket_service.h"
#include "state/mix/mix_launch.h"
#include "state/mix/song_panel_facts.h"
#include "widgets/kit/elided_label.h"
#include "widgets/kit/wrap_row.h"
#include "widgets/kit/bottom_sheet.h"
#include "widgets/kit/plain_text.h"
#include "widgets/mix_launcher/mix_launcher.h"
#include "widgets/song_panel/song_panel_header.h"
#include "widgets/style/palette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

// Text in the accent is lifted so it reads on the dark surface.
const QString kPickerAccent = Palette::accent.lighter(160).name();

QLabel *titleLabel(const QString &text, const QString &key, QWidget *parent)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setObjectName(key);
    label->setStyleSheet(QStringLiteral("color: white; font-size: 17px; font-weight: 600;"));
    return label;
}

// Wraps because it carries whole sentences, unlike the short titles above.
QLabel *bodyLabel(const QString &text, const QString &key, QWidget *parent)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #BDBDBD; font-size: 13px;"));
    return label;
}

QFrame *pickerDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #3A3A3A;"));
    return line;
}

// The key becomes the object name, so a button can be found by name whatever its visible text is.
QPushButton *textButton(const QString &text, const QString &key, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; padding: 6px 10px; border: none; }").arg(kPickerAccent));
    return button;
}

} // namespace

// Sets what differs from the struct's defaults. Bulk actions and filter chips stay off and hidden
// songs stay hidden, because those defaults already suit a one-song pick.
BrowsePickingOptions openerPickingOptions()
{
    BrowsePickingOptions options;
    options.searchHint = QStringLiteral("Search by title or artist");
    options.sortAxes = QuerySortAxis::standardAxes();
    options.emptyText = QStringLiteral("No songs yet. Add music from the Home tab and it will show up here.");
    return options;
}

// The environment and scope are taken by value because this is a coroutine: its frame keeps its
// own copies while the sheet is open, long after the caller's arguments may be gone.
QCoro::Task<std::optional<OpenerSeed>> showOpenerPickerSheet(QWidget *context, OpenerPickerEnv env, BrowseScope scope)
{
    // The scope and the clock are dereferenced below to build the stores, so they are required.
    // The mix store and the browser factory may be empty, and each has a fallback further down.
    if (!context || !env.hostScope || !env.clock)
        co_return std::nullopt;
    BottomSheet *sheet = openBottomSheet(context, QStringLiteral("opener_picker_sheet"));
    if (!sheet)
        co_return std::nullopt;
    sheet->setHeightShare(0.92, 0.92);
    QPointer<BottomSheet> guard(sheet);
    // The sheet's own stores end with it, after the browser that reads them.
    auto *query = new QueryLibraryStore(*env.hostScope, *env.clock, env.sendQuery, sheet);
    // Qt emits destroyed before it deletes an object's children, so the query store, itself a
    // child of the sheet, is still whole when dispose() runs. Using the store as the context
    // object drops the connection if the store goes first.
    QObject::connect(sheet, &QObject::destroyed, query, [query] { query->dispose(); });
    auto *filter = new LibraryFilterStore(nullptr, sheet);
    // A store passed in is borrowed and outlives the sheet. The stand-by one is parented to the
    // sheet and goes away with it.
    MixStore *mix = env.mixStore ? env.mixStore : new MixStore(*env.clock, sheet);

    QWidget *content = sheet->content();
    auto *header = new QHBoxLayout;
    header->addWidget(titleLabel(QStringLiteral("Start the mix with…"), QStringLiteral("opener_picker_title"), content),
                      1);
    QPushButton *cancel = textButton(QStringLiteral("Cancel"), QStringLiteral("opener_picker_cancel"), content);
    header->addWidget(cancel);
    sheet->body()->addLayout(header);
    // Finishing with no value is what cancelling means here; the code after the wait turns it into
    // an empty result.
    QObject::connect(cancel, &QPushButton::clicked, sheet, [guard] {
        if (guard)
            guard->finish(std::nullopt);
    });

    // The sheet can answer with a number only, so the seed travels through this slot. It is shared
    // between the pick callback and the coroutine, which keeps it valid for both whichever ends
    // first.
    auto picked = std::make_shared<std::optional<OpenerSeed>>();
    BrowsePickRequest request{scope, query, filter, mix, openerPickingOptions(),
                              [guard, picked](const QueryClipRow &row) {
                                  if (!guard)
                                      return;
                                  *picked = OpenerSeed{row.clipId, row.identityLabel()};
                                  // The slot is filled before finish(), so the seed is already
                                  // there when the coroutine resumes. The 0 just says that
                                  // something was picked; its value is not read.
                                  guard->finish(0);
                              }};
    QWidget *surface = nullptr;
    try {
        if (env.browseSurface)
            surface = env.browseSurface(request, content);
    } catch (...) {
        // If the factory throws, nobody would be waiting for an answer from this sheet, so it is
        // removed before the exception goes on to the caller. The guard makes this harmless when
        // the sheet is already gone, since deleting null does nothing.
        delete guard.data();
        throw;
    }
    // A missing factory and a factory that returns null end up the same way: the empty text is
    // shown, the stretch keeps it at the top, and Cancel still works.
    if (surface) {
        sheet->body()->addWidget(surface, 1);
    } else {
        sheet->body()->addWidget(bodyLabel(request.options.emptyText, QStringLiteral("opener_picker_empty"), content));
        sheet->body()->addStretch(1);
    }
    QCoro::Task<std::optional<int>> ask = sheet->ask();
    // From here on the sheet may no longer exist, so the code below touches just the answer and
    // the shared slot.
    const std::optional<int> answer = co_await std::move(ask);
    if (!answer)
        co_return std::nullopt;
    const std::optional<OpenerSeed> pick = *picked;
    co_return pick;
}

namespace {

/// Opens the song search for the reselect sheet; a pick closes the reselect sheet with it while
/// that sheet is still open.
QCoro::Task<> searchAllSongs(QPointer<BottomSheet> reselect, std::shared_ptr<std::optional<OpenerSeed>> picked,
                             OpenerPickerEnv env, BrowseScope scope)
{
    // The reselect sheet is the context for the search sheet, so there is nothing to open once it
    // has gone.
    if (!reselect)
        co_return;
    QCoro::Task<std::optional<OpenerSeed>> search = showOpenerPickerSheet(reselect, std::move(env), std::move(scope));
    const std::optional<OpenerSeed> pick = co_await std::move(search);
    // Cancelling the search leaves the reselect sheet open, so the user can still take one of its
    // suggestions. After a pick the sheet is checked again, because it may have been closed during
    // the search; the pick is then dropped.
    if (pick && reselect) {
        *picked = pick;
        reselect->finish(0);
    }
}

} // namespace

QCoro::Task<std::optional<OpenerSeed>> showOpenerReselectSheet(QWidget *context, OpenerPickerEnv env,
                                                               OpenerReselectRequest request,
                                                               SongPanelHeaderFactory header)
{
    // A null context and a sheet that could not be opened give the same result as a cancel: no
    // song.
    BottomSheet *sheet = context ? openBottomSheet(context, QStringLiteral("opener_reselect_sheet")) : nullptr;
    if (!sheet)
        co_return std::nullopt;
    QPointer<BottomSheet> guard(sheet);
    auto picked = std::make_shared<std::optional<OpenerSeed>>();
    QWidget *content = sheet->content();
    QVBoxLayout *column = sheet->body();

    auto *headerBox = new QWidget(content);
    headerBox->setObjectName(QStringLiteral("opener_reselect_song_header"));
    auto *headerColumn = new QVBoxLayout(headerBox);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    // The header can be missing in two ways, an empty factory or a factory that returns null. In
    // both cases the current song's label is shown as a plain title instead.
    QWidget *songHeader = header ? header(request.header, headerBox) : nullptr;
    if (!songHeader)
        songHeader = titleLabel(request.currentLabel, QStringLiteral("opener_reselect_song_label"), headerBox);
    headerColumn->addWidget(songHeader);
    column->addWidget(headerBox);
    column->addWidget(pickerDivider(content));
    column->addWidget(
        titleLabel(QStringLiteral("Pick a different opening song"), QStringLiteral("opener_reselect_title"), content));
    column->addWidget(bodyLabel(ProductCopy::openerPickerReselectConsequence(request.currentLabel),
                                QStringLiteral("opener_reselect_consequence"), content));

    // Shared ending for the suggested songs. It holds the guard and the slot by value, so each
    // click handler can keep its own copy, and it follows the same order as the other sheet: store
    // the seed, then finish.
    const auto closeWith = [guard, picked](OpenerSeed seed) {
        if (!guard)
            return;
        *picked = std::move(seed);
        guard->finish(0);
    };
    for (const SecondaryMainView &alternative : request.offers) {
        // Without a label function the clip id serves as the label, and the same text goes into
        // the seed. The object name uses the offer's original index, not its place in this list:
        // an offer with index 2 is opener_reselect_alt_2 even if it is shown first.
        const QString label = request.labelFor ? request.labelFor(alternative)
                                               : QString::fromStdString(alternative.toClipId);
        auto *option = new OpenerOption(
            QStringLiteral("opener_reselect_alt_") + QString::number(alternative.originalIndex), QStringLiteral("⇄"),
            label, QStringLiteral("Suggested for this mix"), content);
        column->addWidget(option);
        // The seed is built now and stored in the handler, so a click does not depend on the
        // loop's reference.
        QObject::connect(option, &QPushButton::clicked, sheet,
                         [closeWith, seed = OpenerSeed{QString::fromStdString(alternative.toClipId), label}] {
                             closeWith(seed);
                         });
    }
    // An empty list is explained in words, and the search card below is added either way, so the
    // sheet still offers a way to pick a song.
    if (request.offers.empty()) {
        column->addWidget(
            bodyLabel(QStringLiteral("No other song is ready to open this mix yet. Search your songs instead."),
                      QStringLiteral("opener_reselect_no_alternatives"), content));
    }
    auto *searchAll = new OpenerOption(QStringLiteral("opener_reselect_search_all"), QStringLiteral("⌕"),
                                       QStringLiteral("Search all songs…"),
                                       QStringLiteral("Choose another song from this mix's source"), content);
    column->addWidget(searchAll);
    QPushButton *cancel = textButton(QStringLiteral("Cancel"), QStringLiteral("opener_reselect_cancel"), content);
    column->addWidget(cancel, 0, Qt::AlignRight);

    // The search stays within the mix's source: its playlist when the request names one, otherwise
    // the whole library.
    const BrowseScope scope = request.scopePlaylist ? BrowseScope::ofPlaylist(*request.scopePlaylist)
                                                    : BrowseScope::wholeLibrary();
    // A slot cannot wait for a coroutine, so the search runs detached. It receives copies of
    // everything, because a pick finishes this sheet and the handler's own captures may go with
    // it.
    QObject::connect(searchAll, &QPushButton::clicked, sheet, [guard, picked, env, scope] {
        fireAndForget(searchAllSongs(guard, picked, env, scope), QStringLiteral("opener search"));
    });
    QObject::connect(cancel, &QPushButton::clicked, sheet, [guard] {
        if (guard)
            guard->finish(std::nullopt);
    });

    QCoro::Task<std::optional<int>> ask = sheet->ask();
    const std::optional<int> answer = co_await std::move(ask);
    if (!answer)
        co_return std::nullopt;
    const std::optional<OpenerSeed> pick = *picked;
    co_return pick;
}

MixLaunchHooks mixLaunchHooksFor(const MixScreens &screens)
{
    MixLaunchHooks hooks;
    // Captures the screens by value, so the hooks can outlive the reference passed in. The key in
    // the spec is not forwarded; the control that asked for the button sets it as the object name
    // itself.
    hooks.makeMixButton = [screens](const MixButtonSpec &spec, QWidget *parent) -> QWidget * {
        MixButtonConfig config;
        config.playlists = spec.playlists;
        config.label = spec.label;
        config.caption = spec.caption;
        config.tooltip = spec.tooltip;
        config.prominent = spec.prominent;
        config.seed = spec.seed;
        return new MixButton(screens, std::move(config), parent);
    };
    // The lambda is not a coroutine itself. It passes its arguments on and returns the task, so
    // nothing waits on the lambda's own lifetime.
    hooks.showRebuildFromSongSheet = [](QWidget *context, bool hasTimeline, QString songLabel, bool startsPlaying) {
        return showRebuildFromSongSheet(context, hasTimeline, std::move(songLabel), startsPlaying);
    };
    hooks.poolRestatementFor = [](const std::optional<QStringList> &names, const QString &lane) {
        return poolRestatementFor(names, lane);
    };
    hooks.sendRebuildMixWithSeed = [screens](QWidget *context, QStringList mainPool, OpenerSeed seed,
                                             QStringList vocalsPool) {
        return sendRebuildMixWithSeed(context, screens, std::move(mainPool), std::move(seed), std::move(vocalsPool));
    };
    return hooks;
}

std::optional<OpenerPickerEnv> openerPickerEnvFor(const MixScreens &screens)
{
    WebSocketService *link = screens.link;
    // The link is needed to send queries, and the picker itself refuses to open without the scope
    // and clock, so the lack of any of these is reported here as no environment at all. The mix
    // store and browser factory are passed on even when null.
    if (!link || !screens.hostScope || !screens.clock)
        return std::nullopt;
    // The send function holds the link as a raw pointer, so the link has to outlive every copy of
    // this environment.
    return OpenerPickerEnv{screens.hostScope, screens.clock,
                           [link](json::object query) { return link->sendQueryClips(std::move(query)); },
                           screens.stores.mixStore, screens.browseSurface};
}

SongPanelHeaderFactory songPanelHeaderFactoryFor(const MixScreens &screens)
{
    // Just these two pointers are captured, not the whole screens object. They are raw, so both
    // objects must live as long as the factory is in use.
    MixStore *mix = screens.stores.mixStore;
    AlbumArtService *albumArt = screens.stores.albumArt;
    return [mix, albumArt](const SongPanelHeaderRequest &request, QWidget *parent) -> QWidget * {
        return new SongPanelHeader(songPanelHeaderForClip(mix, QString::fromStdString(request.clipId),
                                                          request.compsegIndex, request.partTitle, request.bpm),
                                   SongPanelArtSource{albumArt, nullptr}, nullptr, parent);
    };
}

// ---------------------------------------------------------------- option card

OpenerOption::OpenerOption(const QString &key, const QString &icon, const QString &title, const QString &subtitle,
                           QWidget *parent)
    : QPushButton(parent)
    , m_title(title)
{
    setObjectName(key);
    setCursor(Qt::PointingHandCursor);
    // A push button works out its size from its own text and icon, which are empty here, not from
    // the layout inside it. The minimum height makes room for the two lines of text.
    setMinimumHeight(60);
    // The selector is the class name, so the background and border apply to the card and not to
    // the labels within it.
    setStyleSheet(QStringLiteral("OpenerOption { background: #2A2A2A; border: 1px solid #3A3A3A; border-radius: 10px; "
                                 "text-align: left; } OpenerOption:hover { border-color: %1; }")
                      .arg(kPickerAccent));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    QLabel *glyph = makePlainLabel(icon, this);
    glyph->setStyleSheet(QStringLiteral("color: %1; font-size: 20px;").arg(kPickerAccent));
    row->addWidget(glyph);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = new ElidedLabel(title, this);
    titleLabel->setObjectName(key + QStringLiteral("_title"));
    titleLabel->setStyleSheet(QStringLiteral("color: white; font-size: 14px; font-weight: 600;"));
    texts->addWidget(titleLabel);
    QLabel *sub = makePlainLabel(subtitle, this);
    sub->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 12px;"));
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    // Mouse events pass through the labels to the button beneath, so the whole card acts as one
    // click target. This runs last because it reaches just the labels that already exist.
    for (QLabel *label : findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// ---------------------------------------------------------------- start with a chosen opener

StartWithMixControls::StartWithMixControls(OpenerPickerEnv env, MixLaunchHooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_env(std::move(env))
    , m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("start_with_mix_controls"));
    auto *row = new WrapRow(this, 4);
    // The launcher's button is made anew with each opener; its place stays first.
    m_buttonSlot = new QWidget(this);
    auto *slot = new QHBoxLayout(m_buttonSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_buttonSlot);
    m_chip = new QPushButton(this);
    m_chip->setObjectName(QStringLiteral("start_with_chip"));
    m_chip->setFlat(true);
    m_chip->setMaximumWidth(220);
    m_chip->setCursor(Qt::PointingHandCursor);
    connect(m_chip, &QPushButton::clicked, this, [this] { fireAndForget(pick(), QStringLiteral("opener pick")); });
    m_clear = new QPushButton(QStringLiteral("✕"), this);
    m_clear->setObjectName(QStringLiteral("start_with_clear"));
    m_clear->setFlat(true);
    m_clear->setFixedSize(24, 24);
    m_clear->setStyleSheet(QStringLiteral("QPushButton { color: #BDBDBD; border: none; }"));
    m_clear->setToolTip(QStringLiteral("Back to Auto, so the mix picks the first song"));
    connect(m_clear, &QPushButton::clicked, this, &StartWithMixControls::clearOpener);
    row->addWidget(m_chip);
    row->addWidget(m_clear);
    // Runs after the slot, chip and clear button exist, since it writes to all three. It also
    // creates the first mix button.
    rebuild();
}

QCoro::Task<> StartWithMixControls::pick()
{
    // The controls may be destroyed while the picker is open, so this pointer is checked before
    // any member is touched again.
    QPointer<StartWithMixControls> self(this);
    QCoro::Task<std::optional<OpenerSeed>> sheet = showOpenerPickerSheet(this, m_env, BrowseScope::wholeLibrary());
    const std::optional<OpenerSeed> seed = co_await std::move(sheet);
    // A cancelled pick keeps the earlier opener.
    if (!self || !seed)
        co_return;
    m_opener = seed;
    rebuild();
}

void StartWithMixControls::clearOpener()
{
    m_opener.reset();
    rebuild();
}

// Brings the button, chip and clear mark in line with the current opener. Call it after each
// change of m_opener, as nothing else refreshes them.
void StartWithMixControls::rebuild()
{
    // Without this hook there is no mix button, but the chip and the clear mark are still updated
    // below.
    if (m_hooks.makeMixButton) {
        MixButtonSpec spec;
        spec.label = QStringLiteral("your music");
        spec.caption = QStringLiteral("Mix my music");
        spec.tooltip = QStringLiteral("Mix all your songs that can play");
        spec.prominent = true;
        spec.seed = m_opener;
        spec.key = QStringLiteral("library_mix_my_music");
        // The launcher's button takes its seed when made, so a new opener makes a new button.
        delete m_mixButton.data();
        // The old button is deleted first, so the slot holds one button at a time. The hook may
        // return null, which leaves the slot empty.
        m_mixButton = m_hooks.makeMixButton(spec, m_buttonSlot);
        if (m_mixButton) {
            m_mixButton->setObjectName(spec.key);
            m_buttonSlot->layout()->addWidget(m_mixButton);
        }
    }
    const QString text = m_opener ? ProductCopy::openerPickerStartsWith(m_opener->label)
                                   : QStringLiteral("Opening song: Auto");
    m_chip->setToolTip(text);
    // The song text is cut to 190 pixels while the chip may be 220 wide. The style's side padding
    // takes 2 × 6 = 12, which leaves 18 for the arrow in front. The uncut text stays available in
    // the tooltip and the fullText property.
    m_chip->setText(QStringLiteral("⇤ ") + m_chip->fontMetrics().elidedText(text, Qt::ElideRight, 190));
    m_chip->setProperty("fullText", text);
    m_chip->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 6px; }")
                              .arg(m_opener ? kPickerAccent : QStringLiteral("#9E9E9E")));
    // With no opener chosen the chip already says Auto, so there is nothing to clear.
    m_clear->setVisible(m_opener.has_value());
}

// ---------------------------------------------------------------- start here

StartMixFromSongButton::StartMixFromSongButton(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("start_mix_from_song_box"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(QStringLiteral("▶ Start here"), this);
    m_button->setObjectName(QStringLiteral("start_mix_from_song"));
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 16px; "
                                           "padding: 6px 14px; } QPushButton:disabled { color: #A6A6A6; border-color: "
                                           "#444; }")
                                .arg(kPickerAccent));
    row->addWidget(m_button);
    row->addStretch(1);
    connect(m_button, &QPushButton::clicked, this, [this] { fireAndForget(press(), QStringLiteral("start here")); });
    // The connection class is read from this store, so a change there can show or hide the button.
    // Without a store the state changes through setBusy() alone.
    if (m_inputs.mixStore)
        connect(m_inputs.mixStore, &MixStore::changed, this, &StartMixFromSongButton::refresh);
    refresh();
}

void StartMixFromSongButton::refresh()
{
    // A guest never rebuilds the host's mix.
    const bool guest = m_inputs.mixStore && m_inputs.mixStore->connection().connectionClass != ConnectionClass::Host;
    // Having no mix store counts as not being a guest, so the button is then shown.
    m_button->setVisible(!guest);
    // Comparing the optional with false separates unknown from no: an empty value and true both
    // give false here, and just a known false disables the button.
    const bool notReady = m_inputs.mixReady == false;
    m_button->setEnabled(!notReady && !m_busy);
    m_button->setToolTip(notReady ? QStringLiteral("Still getting ready. This song can't open a mix yet.")
                                  : QStringLiteral("Rebuild the mix from scratch, starting with this song"));
}

void StartMixFromSongButton::setBusy(bool busy)
{
    // Goes through refresh() so that the busy state and the readiness of the song are weighed
    // together; clearing busy does not enable a song that is not ready.
    m_busy = busy;
    refresh();
}

QCoro::Task<> StartMixFromSongButton::press()
{
    // The button is disabled while busy, but press() is public and can be called directly, so the
    // check is repeated here. The flag is set before the first wait, which keeps a second call
    // from starting another rebuild.
    if (m_busy)
        co_return;
    setBusy(true);
    QPointer<StartMixFromSongButton> self(this);
    try {
        MixStatusStore *status = m_inputs.mixStatus;
        // Without a status store a timeline is assumed to exist. With one, a count of 0 means no
        // timeline and 1 or more means there is one.
        const bool hasTimeline = !status || status->status().compsegCount >= 1;
        // A copy kept in the coroutine's frame, so the function objects being awaited do not
        // vanish if this widget is destroyed in the meantime.
        const MixLaunchHooks hooks = m_inputs.hooks;
        std::optional<bool> confirmed;
        if (hooks.showRebuildFromSongSheet) {
            QCoro::Task<std::optional<bool>> sheet = hooks.showRebuildFromSongSheet(this, hasTimeline, m_inputs.label, false);
            confirmed = co_await std::move(sheet);
        }
        // The widget may have gone while the sheet was open. This check must come before any use
        // of m_inputs or setBusy().
        if (!self)
            co_return;
        // Both a refusal and no answer stop here. So does an empty sheet hook, which leaves the
        // value unset: nothing is rebuilt without an explicit yes.
        if (confirmed != true) {
            setBusy(false);
            co_return;
        }
        const OpenerSeed seed{m_inputs.clipId, m_inputs.label};
        // Without a status store both pools are unknown, which leaves the engine's pools alone.
        const std::optional<QStringList> mainNames = status ? status->status().mainPlaylistNames : std::nullopt;
        const std::optional<QStringList> vocalsNames = status ? status->status().vocalsPlaylistNames : std::nullopt;
        // Without the hook the known names are used as they are, and unknown names become an empty
        // list.
        const auto restate = [&hooks](const std::optional<QStringList> &names, const QString &lane) {
            return hooks.poolRestatementFor ? hooks.poolRestatementFor(names, lane) : names.value_or(QStringList());
        };
        const QStringList mainPool = restate(mainNames, QStringLiteral("main"));
        const QStringList vocalsPool = restate(vocalsNames, QStringLiteral("vocals"));
        if (hooks.sendRebuildMixWithSeed) {
            // The result is not read, because the hook shows its own outcome. The button becomes
            // usable again whether the request was accepted or not.
            QCoro::Task<bool> sent = hooks.sendRebuildMixWithSeed(this, mainPool, seed, vocalsPool);
            co_await std::move(sent);
        }
    } catch (...) {
        // Releases the button before passing the error on; otherwise it would stay disabled after
        // one failed attempt. The widget may already be gone, hence the check.
        if (self)
            self->setBusy(false);
        throw;
    }
    if (self)
        setBusy(false);
}
