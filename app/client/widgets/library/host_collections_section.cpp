/*
 * Shows the packs known to a host as a column of cards, with one sentence in red when the listing
 * or the index fails. The section finds its store through a provider or keeps a fixed one,
 * subscribes to that store and to its collections store, and turns their change signals into
 * scheduled refreshes. A refresh settles which messages are visible and hands the current ids to
 * the card list. Each card builds its controls from a model computed out of the store, and its
 * buttons call back into the store, whose next change signal brings the result to the screen.
 */
#include "widgets/library/host_collections_section.h"

#include "models/packs/host_collection_row.h"
#include "state/packs/host_collections_provider.h"
#include "state/packs/host_collections_store.h"
#include "state/packs/pack_cards.h"
#include "widgets/kit/plain_text.h"
#include "widgets/kit/queued_refresh.h"
#include "widgets/library/library_style.h"
#include "widgets/kit/wrap_row.h"
#include "widgets/library/collection_card.h"
#include "widgets/style/palette.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace pack_card_parts;

namespace {

const QColor kCollectionsFailureRed = QColor::fromRgba(0xFFF44336);

// Takes the pointer by value so that the coroutine frame holds its own copy; a null or already
// deleted store ends the task without doing anything.
QCoro::Task<> refreshHost(QPointer<HostCollectionsStore> store)
{
    if (store) {
        auto task = store->refresh();
        co_await std::move(task);
    }
}

} // namespace

HostCollectionCard::HostCollectionCard(HostCollectionsStore &store, QString collectionId, QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_id(std::move(collectionId))
{
    setObjectName(QStringLiteral("host-collection-card-") + m_id);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 8, 0, 8);
    refresh();
}

// Replaces the whole body instead of updating single controls. The card subscribes to no store
// signal itself, so it shows new state only when someone calls this. With a deleted or disposed
// store the old body still goes and the card stays blank.
void HostCollectionCard::refresh()
{
    if (m_body) {
        m_body->hide();
        // Deferred deletion, because a control of the old body may still be handling its own
        // signal; hiding it first keeps the old and new bodies from showing together until then.
        m_body->deleteLater();
        m_body = nullptr;
    }
    if (!m_store || m_store->isDisposed())
        return;
    HostCollectionsStore &store = *m_store;
    CollectionsStore &collections = store.collections();
    const HostCollectionRow *row = store.row(m_id);
    const CollectionSlot *slot = collections.findSlot(m_id);
    // Which controls appear, and whether they are enabled, is decided here in the model; the code
    // below only turns its fields into widgets.
    const HostCollectionCardModel m = hostCollectionCardModel(m_id, row, collections.entry(m_id), slot,
                                                              store.isBusy(m_id), store.failure(m_id));

    m_body = new QWidget(this);
    QVBoxLayout *column = cardHead(m_body, QStringLiteral("host-collection-"), m_id,
                                   {m.title, m.status, false, m.summary, m.contents, m.labels});
    if (m.showSwitch) {
        auto *toggle = new QCheckBox(QStringLiteral("Play in my mixes"), m_body);
        toggle->setObjectName(QStringLiteral("host-collection-enabled-") + m_id);
        // Set before the connect below, so that showing the stored state does not fire toggled and
        // send the same value back to the store.
        toggle->setChecked(m.switchOn);
        // The box itself would vanish into the card's surface.
        QPalette boxPalette = toggle->palette();
        boxPalette.setColor(QPalette::Base, QColor::fromRgba(0xFF3A3A3A));
        toggle->setPalette(boxPalette);
        toggle->setEnabled(m.switchEnabled);
        // The lambda holds a guarded copy of the store pointer and its own copy of the id, so a
        // click after the store was deleted does nothing.
        connect(toggle, &QCheckBox::toggled, this, [store = m_store, id = m_id](bool on) {
            if (store)
                runQuietly(store->setEnabled(id, on));
        });
        column->addWidget(toggle, 0, Qt::AlignLeft);
    }
    if (m.progress)
        addProgress(column, *m.progress, m_body);
    if (m.failure)
        column->addWidget(line(*m.failure, QStringLiteral("host-collection-failure-") + m_id, m_body, &kCollectionsFailureRed));

    auto *buttons = new QHBoxLayout;
    if (m.showInstall) {
        QPushButton *install = button(m.installText, QStringLiteral("host-collection-install-") + m_id, m_body);
        connect(install, &QPushButton::clicked, this, [store = m_store, id = m_id] {
            if (store)
                runQuietly(store->install(id));
        });
        buttons->addWidget(install);
    }
    if (m.showSongs) {
        QPushButton *songs = button(QStringLiteral("Show songs"), QStringLiteral("host-collection-songs-") + m_id, m_body);
        // Copied into the click handler, which therefore does not depend on the store's row still
        // existing when the button is pressed.
        const CollectionManifest manifest = row->toManifest();
        connect(songs, &QPushButton::clicked, this, [this, manifest] { showSongs(this, manifest); });
        buttons->addWidget(songs);
    }
    if (m.showRemove) {
        QPushButton *remove = button(QStringLiteral("Remove"), QStringLiteral("host-collection-remove-") + m_id, m_body);
        remove->setEnabled(m.removeEnabled);
        connect(remove, &QPushButton::clicked, this, [store = m_store, id = m_id] {
            if (store)
                runQuietly(store->uninstall(id));
        });
        buttons->addWidget(remove);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    m_column->addWidget(m_body);
}

HostCollectionsSection::HostCollectionsSection(HostCollectionsProvider *provider, QWidget *parent)
    : HostCollectionsSection(provider, nullptr, parent)
{}

HostCollectionsSection::HostCollectionsSection(HostCollectionsStore &store, QWidget *parent)
    : HostCollectionsSection(nullptr, &store, parent)
{}

// Both public constructors end here with at most one of provider and store set. With neither, as
// when a null provider is passed, store() yields null and refresh() leaves the section empty.
HostCollectionsSection::HostCollectionsSection(HostCollectionsProvider *provider, HostCollectionsStore *store,
                                               QWidget *parent)
    : QWidget(parent)
    , m_provider(provider)
    , m_fixedStore(store)
{
    setObjectName(QStringLiteral("host-collections-section"));
    applyLibrarySectionPalette(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_title = sectionTitle(this);
    m_refusal = line({}, QStringLiteral("host-collections-refusal"), this, &kCollectionsFailureRed);
    m_indexFailure = line({}, QStringLiteral("host-collections-index-failure"), this, &kCollectionsFailureRed);
    m_retry = new CollectionsIndexRetry(
        // Lists the host's packs and fetches the index again.
        [this] { return refreshHost(this->store()); },
        QStringLiteral("host-collections-index-retry"), this);
    column->addWidget(m_title);
    column->addWidget(m_refusal);
    column->addWidget(m_indexFailure);
    column->addWidget(m_retry);
    m_cards = new QVBoxLayout;
    m_cards->setSpacing(8);
    column->addLayout(m_cards);
    column->addStretch(1);
    if (m_provider) {
        // A new store needs new subscriptions before the refresh, otherwise later changes would
        // still be listened for on the old one.
        connect(m_provider, &HostCollectionsProvider::storeChanged, this, [this] {
            watchStore();
            m_refresh.schedule();
        });
    }
    watchStore();
    refresh();
}

// The provider is asked on each call, so its answer is never cached here. A disposed store counts
// as none, which spares refresh() that check.
HostCollectionsStore *HostCollectionsSection::store() const
{
    HostCollectionsStore *s = m_provider ? hostCollectionsOf(m_provider) : m_fixedStore.data();
    return s && !s->isDisposed() ? s : nullptr;
}

// Moves the two subscriptions to the current store. The same store again is a no-op, which avoids
// double connections; the old pair is cut before the new one is made, so a replaced store can no
// longer trigger a refresh.
void HostCollectionsSection::watchStore()
{
    HostCollectionsStore *s = m_provider ? hostCollectionsOf(m_provider) : m_fixedStore.data();
    if (s == m_watched)
        return;
    disconnect(m_storeWatch);
    disconnect(m_collectionsWatch);
    m_watched = s;
    if (!s)
        return;
    m_storeWatch = connect(s, &HostCollectionsStore::changed, this, [this] { m_refresh.schedule(); });
    m_collectionsWatch
        = connect(&s->collections(), &CollectionsStore::changed, this, [this] { m_refresh.schedule(); });
}

void HostCollectionsSection::refresh()
{
    // Starts from everything hidden; each case below then shows just what applies to it, so no
    // message of an earlier state is left standing.
    for (QWidget *w : {m_title, static_cast<QWidget *>(m_refusal), static_cast<QWidget *>(m_indexFailure),
                       static_cast<QWidget *>(m_retry)})
        w->setVisible(false);
    HostCollectionsStore *s = store();
    QStringList ids;
    if (s && !s->listFailure())
        ids = s->collectionIds();
    // Runs without a store too, with an empty id list. The ids are filled only when s is set, and
    // the factory's use of *s rests on that.
    syncCards(m_cards, m_cardsById, ids, [this, s](const QString &id) { return new HostCollectionCard(*s, id, this); });
    if (!s)
        return;
    m_title->setVisible(true);
    if (s->listFailure()) {
        // The host refused to list its packs: its sentence replaces the list.
        setPlainText(m_refusal, *s->listFailure());
        m_refusal->setVisible(true);
        return;
    }
    const CollectionsStore &collections = s->collections();
    if (collections.indexFailure()) {
        setPlainText(m_indexFailure, *collections.indexFailure());
        m_indexFailure->setVisible(true);
        const bool anyInstalled = std::any_of(s->rows().begin(), s->rows().end(), [](const HostCollectionRow &r) {
            return r.state == QStringLiteral("installed");
        });
        // Retry is offered only when the index is not marked unavailable and no row is installed.
        // With one installed row, for example, the failure sentence shows but the button stays
        // hidden.
        m_retry->setVisible(!collections.indexUnavailable() && !anyInstalled);
    }
}
