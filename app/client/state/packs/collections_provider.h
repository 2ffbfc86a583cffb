#pragma once

#include <QObject>

class CollectionsStore;
class PackAccountSource;

/// Whether a per-account collections store is being provisioned; on this platform it never is.
class CollectionsProvisioningStatus : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    [[nodiscard]] bool provisioning() const { return false; }
    [[nodiscard]] bool isDisposed() const { return m_disposed; }
    void dispose() { m_disposed = true; }

signals:
    void changed();

private:
    bool m_disposed = false;
};

/// Offers the screens a collections store of their own and the provisioning status. On this platform
/// no account may have one (the store screens use comes with HostCollectionsProvider), so it only
/// follows the account source and withdraws.
class CollectionsProvider : public QObject
{
    Q_OBJECT
public:
    explicit CollectionsProvider(PackAccountSource *accounts, QObject *parent = nullptr);
    ~CollectionsProvider() override;

    /// Always null here.
    [[nodiscard]] CollectionsStore *store() const { return nullptr; }
    [[nodiscard]] CollectionsProvisioningStatus &status() { return m_status; }
    [[nodiscard]] int generation() const { return m_generation; }

private:
    void synchronise();

    int m_generation = 0;
    CollectionsProvisioningStatus m_status;
};
