#pragma once

#include "widgets/kit/queued_refresh.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>

class CollectionsIndexRetry;
class HostCollectionsProvider;
class HostCollectionsStore;
class QLabel;
class QVBoxLayout;

/// One pack on the host or in the index: install or update it on the host, switch it on or off for
/// mixes, remove it, look at its songs.
class HostCollectionCard : public QWidget
{
    Q_OBJECT
public:
    HostCollectionCard(HostCollectionsStore &store, QString collectionId, QWidget *parent = nullptr);

    [[nodiscard]] const QString &collectionId() const { return m_id; }
    void refresh();

private:
    QPointer<HostCollectionsStore> m_store;
    QString m_id;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_body = nullptr;
};

/// The host's "Packs": the host's listing with the signed index, one card per pack. Without a store
/// the section is empty.
class HostCollectionsSection : public QWidget
{
    Q_OBJECT
public:
    /// Follows the provider's store (the signed-in account's); `provider` may be null.
    explicit HostCollectionsSection(HostCollectionsProvider *provider, QWidget *parent = nullptr);
    /// Shows `store` alone.
    explicit HostCollectionsSection(HostCollectionsStore &store, QWidget *parent = nullptr);

    void refresh();

private:
    HostCollectionsSection(HostCollectionsProvider *provider, HostCollectionsStore *store, QWidget *parent);
    [[nodiscard]] HostCollectionsStore *store() const;
    void watchStore();

    QPointer<HostCollectionsProvider> m_provider;
    QPointer<HostCollectionsStore> m_fixedStore;
    QPointer<HostCollectionsStore> m_watched;
    QMetaObject::Connection m_storeWatch;
    QMetaObject::Connection m_collectionsWatch;
    QueuedRefresh m_refresh{this, [this] { refresh(); }};
    QWidget *m_title = nullptr;
    QLabel *m_refusal = nullptr;
    QLabel *m_indexFailure = nullptr;
    CollectionsIndexRetry *m_retry = nullptr;
    QVBoxLayout *m_cards = nullptr;
    std::map<QString, QPointer<HostCollectionCard>> m_cardsById;
};
