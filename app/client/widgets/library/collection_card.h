#pragma once

#include "models/packs/collection_manifest.h"
#include "state/packs/pack_cards.h"
#include "widgets/kit/queued_refresh.h"

#include <QPointer>
#include <QStringList>
#include <QVBoxLayout>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class CollectionsStore;
class DownloadRateMeter;
class QLabel;
class QPushButton;

/// A small spinner and "Loading packs…".
class IndexLoadingRow : public QWidget
{
    Q_OBJECT
public:
    explicit IndexLoadingRow(QWidget *parent = nullptr);
};

/// "Try again" for a pack index that failed; shows the loading row while its action runs. Errors of
/// the action are ignored: the store shows its own failure text.
class CollectionsIndexRetry : public QWidget
{
    Q_OBJECT
public:
    CollectionsIndexRetry(std::function<QCoro::Task<>()> onRetry, const QString &key, QWidget *parent = nullptr);
    [[nodiscard]] bool busy() const { return m_busy; }

private:
    QCoro::Task<> retry();
    void refresh();

    std::function<QCoro::Task<>()> m_onRetry;
    bool m_busy = false;
    IndexLoadingRow *m_loading = nullptr;
    QPushButton *m_button = nullptr;
};

/// One song of a pack.
class CollectionSongDetails : public QWidget
{
    Q_OBJECT
public:
    explicit CollectionSongDetails(const CollectionTrack &track, QWidget *parent = nullptr);
};

/// The songs of a pack, in manifest order, under its title; a pushed page.
class CollectionSongsPage : public QWidget
{
    Q_OBJECT
public:
    explicit CollectionSongsPage(const CollectionManifest &manifest, QWidget *parent = nullptr);
};

/// One pack of the account: status, contents, download progress with a time-left estimate, and its
/// verbs. The download's rate meter lives as long as the card.
class CollectionCard : public QWidget
{
    Q_OBJECT
public:
    CollectionCard(CollectionsStore &store, QString collectionId, Clock &clock, QWidget *parent = nullptr);
    ~CollectionCard() override;

    [[nodiscard]] const QString &collectionId() const { return m_id; }
    /// Reads the store again (and takes a reading of a running download).
    void refresh();

private:
    void run(std::function<QCoro::Task<>()> step);
    QCoro::Task<> installStep();
    QCoro::Task<> uninstallStep();
    DownloadRateMeter &meter();

    QPointer<CollectionsStore> m_store;
    QString m_id;
    Clock &m_clock;
    std::unique_ptr<DownloadRateMeter> m_rate;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_body = nullptr;
};

/// The account's "Packs": the index's loading and failure states and one card per known pack.
/// `store` may be null: the section is then empty.
class DemoCollectionsSection : public QWidget
{
    Q_OBJECT
public:
    DemoCollectionsSection(CollectionsStore *store, Clock &clock, QWidget *parent = nullptr);
    ~DemoCollectionsSection() override;

    void refresh();

private:

    QPointer<CollectionsStore> m_store;
    Clock &m_clock;
    QueuedRefresh m_refresh{this, [this] { refresh(); }};
    QWidget *m_title = nullptr;
    IndexLoadingRow *m_loading = nullptr;
    QLabel *m_failure = nullptr;
    CollectionsIndexRetry *m_retry = nullptr;
    QVBoxLayout *m_cards = nullptr;
    std::map<QString, QPointer<CollectionCard>> m_cardsById;
};

/// Widget helpers the pack cards of the account and of the host share.
namespace pack_card_parts {
/// What the head of a pack card shows.
struct CardHead
{
    QString title;
    QString status;
    bool isNew = false;
    QString summary;
    std::optional<QString> contents;
    std::vector<CollectionLabelChip> labels;
};
/// Makes `body` a card surface and fills its head: the title line (title cut to one line, status
/// chip, "New" chip), summary, contents line and label chips. Keys are `prefix` ("collection-" or
/// "host-collection-") with the part and the pack id. Answers the card's column.
QVBoxLayout *cardHead(QWidget *body, const QString &prefix, const QString &id, const CardHead &head);
/// A rounded chip with a text.
QLabel *chip(const QString &text, const QString &key, QWidget *parent);
QLabel *line(const QString &text, const QString &key, QWidget *parent, const QColor *colour = nullptr);
QPushButton *button(const QString &text, const QString &key, QWidget *parent);
/// A progress bar and "{done} of {total} MB".
void addProgress(QVBoxLayout *column, const CollectionDownloadProgress &progress, QWidget *parent);
/// Pushes the songs page of `manifest` from `context`.
void showSongs(QWidget *context, const CollectionManifest &manifest);
/// Starts `task`, swallowing its failure (the stores record their own).
void runQuietly(QCoro::Task<> task);
/// The section's title "Packs".
QLabel *sectionTitle(QWidget *parent);

/// Puts one card per id into `layout`, in order: a card already shown for an id is kept (and
/// refreshed), the others are made with `make`, and cards of ids no longer listed go.
template<class Card, class Make>
void syncCards(QVBoxLayout *layout, std::map<QString, QPointer<Card>> &cards, const QStringList &ids, Make make)
{
    std::map<QString, QPointer<Card>> kept;
    while (layout->count() > 0)
        delete layout->takeAt(0);
    for (const QString &id : ids) {
        QPointer<Card> card;
        if (auto it = cards.find(id); it != cards.end() && it->second) {
            card = it->second;
            cards.erase(it);
            card->refresh();
        } else {
            card = make(id);
        }
        layout->addWidget(card);
        kept[id] = card;
    }
    for (auto &[id, card] : cards)
        delete card.data();
    cards = std::move(kept);
}
} // namespace pack_card_parts
