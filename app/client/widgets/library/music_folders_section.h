#pragma once

#include "widgets/kit/queued_refresh.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

struct AppStores;
class GuestSessionPhaseSource;
class MixStore;
class MusicFoldersStore;
class RefetchOnReconnect;

/// Builds the page that adds a music folder; calling `finish` closes that page. Empty: "Add folder"
/// opens nothing.
using AddFolderPageFactory = std::function<QWidget *(std::function<void()> finish)>;

/// The settings' "Music folders": the folders the engine reads, with their counts and scans, on the
/// computer that runs the engine only (never for a guest). Reads the list once shown, and again when
/// the link comes back while the list is missing or failed.
class MusicFoldersSection : public QWidget
{
    Q_OBJECT
public:
    /// Reads `musicFolders`, `mixStore` and `guestPhase` of `stores`; each may be null.
    explicit MusicFoldersSection(const AppStores &stores, AddFolderPageFactory addFolderPage = {},
                                 QWidget *parent = nullptr);
    ~MusicFoldersSection() override;

    void refresh();
    /// True on the engine's computer over a host connection.
    [[nodiscard]] bool canUse() const;
    [[nodiscard]] bool needsReadOnReconnect() const;

private:
    QCoro::Task<> readRow();
    void addFolder();
    QWidget *folderRow(const struct MusicFolder &folder, QWidget *parent);

    QPointer<MusicFoldersStore> m_store;
    QPointer<MixStore> m_mix;
    AddFolderPageFactory m_addFolderPage;
    RefetchOnReconnect *m_refetch = nullptr;
    bool m_readOnce = false;
    QueuedRefresh m_refresh{this, [this] { refresh(); }};
    QWidget *m_body = nullptr;
};
