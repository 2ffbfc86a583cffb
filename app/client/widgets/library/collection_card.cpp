/*
 * Builds the song pack section and its cards, and starts the actions behind their buttons. A store
 * change reaches the section's refresh, which picks the pack ids to show and has syncCards
 * refresh, create or delete one card per id; the cards don't listen to the store themselves. Each
 * card refresh reads the store again and replaces the card's whole body. Clicks travel the other
 * way: a button starts a coroutine on the store, and its result comes back only as new store
 * state. Coroutines that can outlast a widget work from guarded pointers and copies.
 */
#include "widgets/library/collection_card.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "models/packs/collections_index.h"
#include "state/packs/collections_store.h"
#include "state/packs/download_rate_meter.h"
#include "state/packs/pack_cards.h"
#include "widgets/kit/busy_spinner.h"
#include "widgets/kit/elided_label.h"
#include "widgets/kit/navigator.h"
#include "widgets/kit/plain_text.h"
#include "widgets/kit/queued_refresh.h"
#include "widgets/kit/wrap_row.h"
#include "widgets/library/library_style.h"
#include "widgets/style/palette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QColor kFailureRed = QColor::fromRgba(0xFFF44336);

// Owns the task in its own coroutine frame and awaits it inside the try, so an exception from the
// awaited work ends here and the caller sees a normal finish.
QCoro::Task<> swallowing(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // The store keeps the failure for the card to show.
    }
}

// The guarded pointer is a by-value parameter, so the coroutine frame keeps its own copy whatever
// happens to the caller. With the store already gone the task finishes without doing anything.
QCoro::Task<> refreshIndex(QPointer<CollectionsStore> store)
{
    if (store) {
        auto task = store->refresh();
        co_await std::move(task);
    }
}

} // namespace

namespace pack_card_parts {

QLabel *sectionTitle(QWidget *parent)
{
    QLabel *title = makePlainLabel(QStringLiteral("Packs"), parent);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.15);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    return title;
}

QLabel *chip(const QString &text, const QString &key, QWidget *parent)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setObjectName(key);
    label->setStyleSheet(QStringLiteral(
        "QLabel { color: #E0E0E0; background: #2A2A2A; border: 1px solid #555; border-radius: 8px; padding: 1px 8px; }"));
    return label;
}

// `body` must not have a layout yet, since this installs one. Parts without content are left out
// rather than added empty, and the caller appends its own rows to the returned column, below the
// head.
QVBoxLayout *cardHead(QWidget *body, const QString &prefix, const QString &id, const CardHead &head)
{
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);
    // A plain child widget does not paint its own Window colour unless this is on; without it the
    // palette change below would not show.
    body->setAutoFillBackground(true);
    QPalette palette = body->palette();
    palette.setColor(QPalette::Window, Palette::surface);
    body->setPalette(palette);

    auto *titleLine = new QWidget(body);
    auto *wrap = new WrapRow(titleLine, 8, 4);
    auto *name = new ElidedLabel(head.title, titleLine);
    QFont font = name->font();
    font.setWeight(QFont::DemiBold);
    name->setFont(font);
    wrap->addWidget(name);
    wrap->addWidget(chip(head.status, prefix + QStringLiteral("status-") + id, titleLine));
    if (head.isNew)
        wrap->addWidget(chip(QStringLiteral("New"), prefix + QStringLiteral("new-") + id, titleLine));
    column->addWidget(titleLine);
    if (!head.summary.isEmpty())
        column->addWidget(line(head.summary, {}, body, &Palette::muted));
    // Tested as an optional, unlike the summary: contents that are set but empty still make a
    // line.
    if (head.contents)
        column->addWidget(line(*head.contents, prefix + QStringLiteral("contents-") + id, body, &Palette::muted));
    if (!head.labels.empty()) {
        auto *chips = new QWidget(body);
        auto *chipRow = new WrapRow(chips, 6, 4);
        // Prefix "collection-", id "p1" and label key "x" give "collection-label-p1-x". The
        // two-argument arg() fills both places in one pass, so a "%2" inside an id is left as it
        // is.
        for (const auto &label : head.labels)
            chipRow->addWidget(chip(label.text, prefix + QStringLiteral("label-%1-%2").arg(id, label.key), chips));
        column->addWidget(chips);
    }
    return column;
}

// `colour` is read during the call and not kept; null leaves the label with the palette it
// inherits.
QLabel *line(const QString &text, const QString &key, QWidget *parent, const QColor *colour)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    if (colour) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, *colour);
        label->setPalette(palette);
    }
    return label;
}

QPushButton *button(const QString &text, const QString &key, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(key);
    return b;
}

// The bar counts in thousandths and the cast cuts off the rest: a fraction of 0.3756 gives 375.
// The bar's own text is off because the amount goes into a label below it.
void addProgress(QVBoxLayout *column, const CollectionDownloadProgress &progress, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(progress.fraction() * 1000));
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    column->addWidget(bar);
    column->addWidget(makePlainLabel(collectionProgressText(progress), parent));
}

// `context` only serves to find the navigator. The page turns the manifest into labels while it is
// constructed and keeps no reference to it.
void showSongs(QWidget *context, const CollectionManifest &manifest)
{
    pushOnNearestNavigator(context, new CollectionSongsPage(manifest));
}

// The wrapper goes on before the task is detached, so fireAndForget gets a task that does not fail
// when `task` does.
void runQuietly(QCoro::Task<> task)
{
    fireAndForget(swallowing(std::move(task)), QStringLiteral("pack action"));
}

} // namespace pack_card_parts

using namespace pack_card_parts;

IndexLoadingRow::IndexLoadingRow(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("demo-collections-loading"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->addWidget(new BusySpinner(16, this));
    row->addWidget(makePlainLabel(QStringLiteral("Loading packs…"), this));
    row->addStretch(1);
}

// Both children are created up front and refresh() shows exactly one of them, so they must exist
// before that last call.
CollectionsIndexRetry::CollectionsIndexRetry(std::function<QCoro::Task<>()> onRetry, const QString &key,
                                             QWidget *parent)
    : QWidget(parent)
    , m_onRetry(std::move(onRetry))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_loading = new IndexLoadingRow(this);
    m_button = button(QStringLiteral("Try again"), key, this);
    column->addWidget(m_loading);
    column->addWidget(m_button, 0, Qt::AlignLeft);
    connect(m_button, &QPushButton::clicked, this, [this] {
        // The flag, not the hidden button, is what keeps a second retry from starting while one is
        // running.
        if (!m_busy)
            fireAndForget(retry(), QStringLiteral("pack index retry"));
    });
    refresh();
}

// Swaps the button for the loading row, awaits the action, then swaps back. An empty action goes
// straight through. Since the action's errors are swallowed, the busy state is also cleared after
// a failure.
QCoro::Task<> CollectionsIndexRetry::retry()
{
    QPointer self(this);
    m_busy = true;
    refresh();
    if (m_onRetry) {
        auto task = swallowing(m_onRetry());
        co_await std::move(task);
    }
    // The widget may have been destroyed during the await, so no member may be touched before this
    // check.
    if (!self)
        co_return;
    m_busy = false;
    refresh();
}

void CollectionsIndexRetry::refresh()
{
    m_loading->setVisible(m_busy);
    m_button->setVisible(!m_busy);
}

CollectionSongDetails::CollectionSongDetails(const CollectionTrack &track, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("collection-song-") + track.clipId);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(2);
    column->addWidget(line(track.title, {}, this));
    // Several artists share one line, so "A" and "B" read "A, B"; a track without artists gets no
    // line at all.
    if (!track.artists.isEmpty())
        column->addWidget(line(track.artists.join(QStringLiteral(", ")), {}, this, &Palette::muted));
    if (track.aiGenerated)
        column->addWidget(chip(QStringLiteral("Made by Tavolune"), QStringLiteral("collection-song-made-by-us-") + track.clipId, this),
                          0, Qt::AlignLeft);
}

CollectionSongsPage::CollectionSongsPage(const CollectionManifest &manifest, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("collection-songs-page"));
    applyLibraryPalette(this);
    auto *outer = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    QPushButton *back = button(QStringLiteral("Back"), QStringLiteral("collection-songs-back"), this);
    back->setFlat(true);
    connect(back, &QPushButton::clicked, this, [this] { closePageRoute(this); });
    bar->addWidget(back);
    auto *title = new ElidedLabel(manifest.title, this);
    title->setObjectName(QStringLiteral("collection-songs-title"));
    QFont font = title->font();
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    bar->addWidget(title, 1);
    outer->addLayout(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget(scroll);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(16, 0, 16, 0);
    // Puts dividers between songs only: three tracks get two, and an empty manifest gets none.
    bool first = true;
    for (const CollectionTrack &track : manifest.tracks) {
        if (!first) {
            auto *divider = new QFrame(list);
            divider->setFrameShape(QFrame::HLine);
            divider->setForegroundRole(QPalette::Mid);
            column->addWidget(divider);
        }
        first = false;
        column->addWidget(new CollectionSongDetails(track, list));
    }
    column->addStretch(1);
    scroll->setWidget(list);
    outer->addWidget(scroll, 1);
}

// The clock is held by reference and must outlive the card, while the store is held weakly and may
// go first. m_column has to be set before refresh(), which adds the body to it.
CollectionCard::CollectionCard(CollectionsStore &store, QString collectionId, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_id(std::move(collectionId))
    , m_clock(clock)
{
    setObjectName(QStringLiteral("collection-card-") + m_id);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 8, 0, 8);
    refresh();
}

// Defined here because the header only forward-declares DownloadRateMeter, and destroying the
// unique_ptr needs the complete type.
CollectionCard::~CollectionCard() = default;

// Created at the first progress reading, so a card that never downloads has no meter. Later calls
// return the same one, which lets readings add up across refreshes.
DownloadRateMeter &CollectionCard::meter()
{
    if (!m_rate) {
        // The stall rebuilds the card; the timer goes with the meter, so it never outlives the card.
        m_rate = std::make_unique<DownloadRateMeter>(m_clock, [this] { refresh(); });
    }
    return *m_rate;
}

void CollectionCard::refresh()
{
    // Deletion waits for the event loop, so a refresh reached from a click on one of the old
    // buttons does not destroy that button under its own handler. Hiding at once keeps the old
    // body from showing beside the new one until then.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
        m_body = nullptr;
    }
    if (!m_store)
        return;
    CollectionsStore &store = *m_store;
    const CollectionSlot *slot = store.findSlot(m_id);
    const CollectionEntry *entry = store.entry(m_id);
    const CollectionCardModel m
        = collectionCardModel(m_id, slot, entry, store.isNewCollection(m_id), store.upgradeAvailable(m_id), m_clock.now());

    bool stalled = false;
    std::optional<std::chrono::milliseconds> left;
    if (slot && slot->phase == CollectionPhase::Downloading) {
        if (slot->progress) {
            // The reading goes in first, so that the stall check and the estimate take it into
            // account. A stalled download gets no estimate.
            meter().sample(m_id, slot->progress->received);
            stalled = meter().stalled();
            if (!stalled)
                left = meter().timeLeft(slot->progress->total);
        }
    } else if (m_rate) {
        // Outside a download the meter is reset, so the next one does not build on old readings. A
        // download whose progress is not known yet leaves the meter untouched.
        m_rate->reset();
    }

    m_body = new QWidget(this);
    // The braces fill CardHead by position. Title, status and summary are all strings, so swapping
    // them would still compile; keep this in step with the struct's field order.
    QVBoxLayout *column = cardHead(m_body, QStringLiteral("collection-"), m_id,
                                   {m.title, m.status, m.isNew, m.summary, m.contents, m.labels});
    // At most one of the two notes follows the bar: waiting when stalled, otherwise the time left
    // if there is an estimate.
    if (m.progress) {
        addProgress(column, *m.progress, m_body);
        if (stalled)
            column->addWidget(line(QStringLiteral("Waiting for the connection…"),
                                   QStringLiteral("collection-download-waiting-") + m_id, m_body, &Palette::muted));
        else if (left)
            column->addWidget(line(downloadTimeLeftText(*left), QStringLiteral("collection-time-left-") + m_id, m_body,
                                   &Palette::muted));
    }
    if (m.withdrawn)
        column->addWidget(line(QStringLiteral("A song in this pack was withdrawn, so we removed it from this device."),
                               QStringLiteral("collection-withdrawn-") + m_id, m_body));
    if (m.failure)
        column->addWidget(line(*m.failure, QStringLiteral("collection-failure-") + m_id, m_body, &kFailureRed));

    auto *buttons = new QHBoxLayout;
    if (m.showInstall) {
        QPushButton *install = button(m.installText, QStringLiteral("collection-install-") + m_id, m_body);
        connect(install, &QPushButton::clicked, this, [this] { run([this] { return installStep(); }); });
        buttons->addWidget(install);
    }
    if (m.showCancel) {
        QPushButton *cancel = button(QStringLiteral("Cancel"), QStringLiteral("collection-cancel-") + m_id, m_body);
        // The store is checked at the click, since it may have gone after the button was made.
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (m_store)
                m_store->cancel(m_id);
        });
        buttons->addWidget(cancel);
    }
    if (m.showSongs) {
        QPushButton *songs = button(QStringLiteral("Show songs"), QStringLiteral("collection-songs-") + m_id, m_body);
        // Copied so the click does not depend on a slot that may have changed or gone by then. The
        // model's showSongs must imply a slot with a manifest, as both are dereferenced here.
        const CollectionManifest manifest = *slot->manifest;
        connect(songs, &QPushButton::clicked, this, [this, manifest] { showSongs(this, manifest); });
        buttons->addWidget(songs);
    }
    if (m.showRemove) {
        QPushButton *remove = button(QStringLiteral("Remove"), QStringLiteral("collection-remove-") + m_id, m_body);
        remove->setEnabled(m.removeEnabled);
        connect(remove, &QPushButton::clicked, this, [this] {
            run([this] { return uninstallStep(); });
        });
        buttons->addWidget(remove);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    m_column->addWidget(m_body);
}

// `step` is destroyed when this returns, though its task may still be suspended. It must therefore
// be a plain function that returns a task, as the callers' lambdas are, and not itself a coroutine
// with captures.
void CollectionCard::run(std::function<QCoro::Task<>()> step)
{
    runQuietly(step());
}

// Store and id are copied into the frame, and nothing of the card is used after the await, so the
// card may be deleted during an install.
QCoro::Task<> CollectionCard::installStep()
{
    QPointer<CollectionsStore> store = m_store;
    const QString id = m_id;
    if (!store)
        co_return;
    // Looked up again because the button shows the state of the last refresh. A busy slot ends the
    // step; an id without a slot still goes on to install.
    const CollectionSlot *slot = store->findSlot(id);
    if (slot && slot->isBusy())
        co_return;
    auto task = store->install(id);
    co_await std::move(task);
}

// Keeps its own copies for the same reason as installStep(). It has no busy check: the button's
// enabled state is the only gate here.
QCoro::Task<> CollectionCard::uninstallStep()
{
    QPointer<CollectionsStore> store = m_store;
    const QString id = m_id;
    if (!store)
        co_return;
    auto task = store->uninstall(id);
    co_await std::move(task);
}

DemoCollectionsSection::DemoCollectionsSection(CollectionsStore *store, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("demo-collections-section"));
    applyLibrarySectionPalette(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_title = sectionTitle(this);
    m_loading = new IndexLoadingRow(this);
    m_failure = line({}, QStringLiteral("demo-collections-index-failure"), this, &kFailureRed);
    // This lambda is not a coroutine: it passes its pointer on to refreshIndex, whose frame holds
    // a copy, so a refresh under way does not need the lambda to stay alive.
    m_retry = new CollectionsIndexRetry(
        [store = m_store] { return refreshIndex(store); },
        QStringLiteral("demo-collections-index-retry"), this);
    column->addWidget(m_title);
    column->addWidget(m_loading);
    column->addWidget(m_failure);
    column->addWidget(m_retry);
    m_cards = new QVBoxLayout;
    m_cards->setSpacing(8);
    column->addLayout(m_cards);
    column->addStretch(1);
    // Without a store there is nothing to listen to, and the refresh() below leaves everything
    // hidden.
    if (m_store)
        connect(m_store, &CollectionsStore::changed, this, [this] { m_refresh.schedule(); });
    refresh();
}

DemoCollectionsSection::~DemoCollectionsSection() = default;

void DemoCollectionsSection::refresh()
{
    const bool shown = m_store && !m_store->isDisposed();
    // Everything starts hidden, so the code below only has to turn on what applies, and the early
    // return leaves nothing showing.
    for (QWidget *w : {m_title, static_cast<QWidget *>(m_loading), static_cast<QWidget *>(m_failure),
                       static_cast<QWidget *>(m_retry)})
        w->setVisible(false);
    if (!shown) {
        // An empty id list makes syncCards delete every card. The maker is never called; its typed
        // null only gives the template a return type it can use.
        syncCards(m_cards, m_cardsById, {}, [](const QString &) { return static_cast<CollectionCard *>(nullptr); });
        return;
    }
    CollectionsStore &store = *m_store;
    m_title->setVisible(true);
    // Loading means neither an index nor a failure so far. A failure does not stop the cards below
    // from being listed, and "Try again" is left out when the index is reported unavailable.
    m_loading->setVisible(!store.index() && !store.indexFailure());
    if (store.indexFailure()) {
        setPlainText(m_failure, *store.indexFailure());
        m_failure->setVisible(true);
        m_retry->setVisible(!store.indexUnavailable());
    }

    // Store order is kept. A slot with neither an index entry nor a manifest is skipped, while a
    // pack with a manifest stays listed even if the index has no entry for it.
    QStringList ids;
    for (const CollectionSlot *slot : store.orderedSlots()) {
        // Before the index loads only installed packs show.
        if (store.entry(slot->id) || slot->manifest)
            ids.append(slot->id);
    }
    // Cards that stay are refreshed in place, which preserves their rate meters, so a time-left
    // estimate survives store changes; new cards read the store in their constructor.
    syncCards(m_cards, m_cardsById, ids,
              [this, &store](const QString &id) { return new CollectionCard(store, id, m_clock, this); });
}
