#pragma once

#include "state/packs/host_collections_store.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

/// Who is signed in, as the pack stores need it (the account store's side: AccountPackSource).
class PackAccountSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    /// The user id while signed in with a non-empty id, else none.
    [[nodiscard]] virtual std::optional<QString> signedInUserId() const = 0;
    /// The account's access token for the pack service, or none.
    virtual QCoro::Task<std::optional<QString>> accessToken() = 0;

signals:
    void changed();
};

/// Holds the HostCollectionsStore of the signed-in account, if any: builds one on sign-in, withdraws
/// and disposes it on sign-out or an account switch, and reloads playlists when the set of playing
/// packs changes.
class HostCollectionsProvider : public QObject
{
    Q_OBJECT
public:
    using Builder = std::function<QCoro::Task<std::unique_ptr<HostCollectionsStore>>(QString accountId)>;

    HostCollectionsProvider(PackAccountSource &accounts, Builder builder, QObject *parent = nullptr);
    ~HostCollectionsProvider() override;

    /// The current store, or null while none is signed in.
    [[nodiscard]] HostCollectionsStore *store() const { return m_store.get(); }
    [[nodiscard]] const std::optional<QString> &account() const { return m_account; }
    [[nodiscard]] bool building() const { return m_building; }

    /// Run when the playing packs change after the first set seen (each may stay empty).
    std::function<void()> withdrawPlayableCount;
    std::function<QCoro::Task<>()> reloadPlaylists;

    /// Reads the account source and builds or withdraws at once.
    void synchronise();

signals:
    void storeChanged();

private:
    QCoro::Task<> build(QString account);
    void withdraw();
    void checkPlayingPacks();

    QPointer<PackAccountSource> m_accounts;
    Builder m_builder;
    std::unique_ptr<HostCollectionsStore> m_store;
    std::optional<QString> m_account;
    bool m_building = false;
    int m_generation = 0;
    std::optional<QSet<QString>> m_lastPlayingPacks;
};

/// Looks the current store up; null when no provider or no store.
[[nodiscard]] HostCollectionsStore *hostCollectionsOf(const HostCollectionsProvider *provider);
