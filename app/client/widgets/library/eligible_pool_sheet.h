#pragma once

#include "models/library/eligible_pool.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class EligiblePoolStore;
class LibraryStore;
class MixStatusStore;
class PlaylistStore;
class QVBoxLayout;
class ReadinessStore;

/// What the "What can play" dialog reads. The library, pool and readiness stores are required;
/// the mix status and playlist stores may be null.
struct EligiblePoolSheetStores
{
    LibraryStore *library = nullptr;
    EligiblePoolStore *pool = nullptr;
    ReadinessStore *readiness = nullptr;
    MixStatusStore *mixStatus = nullptr;
    PlaylistStore *playlists = nullptr;
};

/// The chain as the dialog shows it now: the rollup's counts while it is usable, the library's
/// total as fallback, the pool facts of the mix status store (none without one).
[[nodiscard]] EligiblePoolChain eligiblePoolChainNow(const EligiblePoolSheetStores &stores);
/// One line per lane whose source is being switched now, main first.
[[nodiscard]] QStringList eligiblePoolRebuildLabels(const PlaylistStore *playlists);

/// The dialog's content: headline, rebuild box, the ten stages and the load error with "Try again".
class EligiblePoolSheet : public QWidget
{
    Q_OBJECT
public:
    EligiblePoolSheet(EligiblePoolChain chain, QStringList rebuildLabels, std::optional<QString> loadError,
                      std::function<void()> onRetry, QWidget *parent = nullptr);

    /// "Unknown" without a count; an excluded stage's count after a minus sign.
    [[nodiscard]] static QString valueText(const PoolStage &stage);
};

/// The "What can play" dialog: rebuilds its content whenever one of its stores changes.
class EligiblePoolDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EligiblePoolDialog(EligiblePoolSheetStores stores, QWidget *parent = nullptr);

    void refresh();
    [[nodiscard]] EligiblePoolSheet *sheet() const { return m_sheet; }

private:
    EligiblePoolSheetStores m_stores;
    QVBoxLayout *m_column = nullptr;
    QPointer<EligiblePoolSheet> m_sheet;
};

/// Asks the host again and opens the dialog (`open()`); completes when it closes.
QCoro::Task<> showEligiblePoolSheet(QWidget *context, EligiblePoolSheetStores stores);

/// How other screens (Home, settings, the mix source card) open the dialog.
using EligiblePoolSheetOpener = std::function<void(QWidget *context)>;
[[nodiscard]] EligiblePoolSheetOpener eligiblePoolSheetOpener(EligiblePoolSheetStores stores);
