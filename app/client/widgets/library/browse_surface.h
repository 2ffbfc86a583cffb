#pragma once

#include "models/library/browse_scope.h"
#include "models/library/query_clip_row.h"
#include "models/library/query_sort.h"
#include "widgets/library/browse_row_gestures.h"
#include "widgets/library/browse_row_view.h"

#include <QPointer>
#include <QSet>
#include <QToolButton>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BrowseListModel;
class Clock;
class LibraryFilesStore;
class LibraryFilterStore;
class MixStore;
class ProcessingPostureStore;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QueryLibraryStore;
class ScrollOffsets;
class Timer;

/// One action offered for the selected songs; true from `run` drops the selection and refreshes.
struct BrowseBulkAction
{
    QString id;
    QString label;
    QString icon;
    std::function<QCoro::Task<bool>(QWidget *context, std::vector<QueryClipRow> rows)> run;
};

/// How an embedding screen shapes the song list.
struct BrowseSurfaceOptions
{
    BrowseScope scope;
    std::function<std::vector<BrowseRowAction>(const QueryClipRow &row, int index)> rowTrailing;
    std::function<void(const QueryClipRow &row)> onRowTap;
    /// The row's album art thumbnail when it has one now.
    std::function<QImage(const QueryClipRow &row)> artOf;
    std::optional<QString> selectedClipId;
    std::vector<BrowseBulkAction> bulkActions;
    std::vector<QuerySortAxis> sortAxes;
    QString searchHint;
    /// The name the list keeps its scroll offset under; none: "browse_scroll_all_songs" for the
    /// catalog, "browse_scroll_playlist_" and the name for a playlist.
    std::optional<QString> scrollStorageName;
    /// The key "best match" sorts by; without it best match shows as recently added.
    std::optional<QuerySortKey> rankSort;
    QWidget *startControls = nullptr;
    QWidget *lyricsRetryBar = nullptr;
    bool hideChips = false;
    bool showSearch = true;
    bool showSort = true;
    bool excludeHidden = false;
    QString emptyText;
    /// Drag sources, swipes, insert targets, reorder and the row-0 anchor; unset: plain rows.
    BrowseRowWrapper rowWrapper;
};

/// The stores a surface reads; the filter and query stores are required, the rest may be null
/// (a missing mix store counts as connected, missing posture and file stores as none).
struct BrowseSurfaceStores
{
    LibraryFilterStore *filter = nullptr;
    QueryLibraryStore *query = nullptr;
    Clock *clock = nullptr;
    MixStore *mixStore = nullptr;
    ProcessingPostureStore *posture = nullptr;
    LibraryFilesStore *files = nullptr;
    /// None: the platform's.
    std::optional<double> textScale;
    /// Where the list keeps its scroll offset across rebuilds; null: it starts at the top.
    ScrollOffsets *scrollOffsets = nullptr;
};

/// The sort button: the current sort's label over a menu of the axes; picking the current axis
/// again flips its direction.
class BrowseSortMenu : public QToolButton
{
    Q_OBJECT
public:
    BrowseSortMenu(LibraryFilterStore *filter, std::vector<QuerySortAxis> axes, QuerySort current,
                   QWidget *parent = nullptr);

    void setCurrent(QuerySort current);
    [[nodiscard]] QuerySort current() const { return m_current; }
    [[nodiscard]] QString faceLabel() const;
    /// The menu as it would open now (not shown).
    [[nodiscard]] QMenu *makeMenu(QWidget *parent);
    /// What picking the axis at `index` does.
    void choose(int index);

private:
    QPointer<LibraryFilterStore> m_filter;
    std::vector<QuerySortAxis> m_axes;
    QuerySort m_current;
};

/// The one library song list: search, sort, chips, summary and selection over a paged query, with
/// its loading, warming, failure and empty states.
class BrowseSurface : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSearchPause{250};

    BrowseSurface(BrowseSurfaceStores stores, BrowseSurfaceOptions options, QWidget *parent = nullptr);
    ~BrowseSurface() override;

    [[nodiscard]] BrowseListView *listView() const { return m_list; }
    [[nodiscard]] BrowseListModel *listModel() const { return m_model; }
    /// Null without a row wrapper.
    [[nodiscard]] BrowseRowGestures *rowGestures() const { return m_rowGestures; }
    [[nodiscard]] QuerySort effectiveSort() const;
    [[nodiscard]] bool selecting() const { return m_selecting; }
    [[nodiscard]] const QStringList &selectedClipIds() const { return m_selected; }
    [[nodiscard]] bool bulkRunning() const { return m_bulkRunning; }
    void setSelectedClipId(std::optional<QString> clipId);
    /// Songs the list leaves out from now on; the shown rows are updated in place.
    void setExcludedClipIds(QStringList clipIds);
    /// Asks the counts facet of `field` from now on (the chip row's sheets).
    void wantFacet(const QString &field);
    QCoro::Task<> runBulkAction(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitControls();
    void keepScrollOffset();
    [[nodiscard]] QString scrollStorageName() const;
    void buildControls();
    void buildBody();
    void rebuild();
    void compileQuery();
    void onSearchEdited(const QString &text);
    void cancelSearchPause();
    void clearSearch();
    void showEverything();
    void setSelecting(bool selecting);
    void toggleChecked(int row);
    void placeActions();
    void refreshControls();
    void refreshBody();
    void refreshStatePage();
    [[nodiscard]] bool connected() const;
    [[nodiscard]] bool filtered() const;
    [[nodiscard]] bool hasLens() const;
    [[nodiscard]] double textScale() const;

    BrowseSurfaceStores m_stores;
    BrowseSurfaceOptions m_options;
    QPointer<LibraryFilterStore> m_filter;
    QPointer<QueryLibraryStore> m_query;

    bool m_selecting = false;
    QStringList m_selected;
    bool m_bulkRunning = false;
    QSet<QString> m_wantedFacets;
    std::string m_lastQueryText;
    std::unique_ptr<Timer> m_searchTimer;
    QString m_pendingSearch;
    QString m_stateKey;

    QWidget *m_controls = nullptr;
    QWidget *m_controlsInner = nullptr;
    QVBoxLayout *m_controlsColumn = nullptr;
    QHBoxLayout *m_headRow = nullptr;
    QWidget *m_wrapRow = nullptr;
    QHBoxLayout *m_wrapLayout = nullptr;
    QLineEdit *m_search = nullptr;
    QPushButton *m_selectToggle = nullptr;
    BrowseSortMenu *m_sortMenu = nullptr;
    QWidget *m_chipRow = nullptr;
    QLabel *m_summary = nullptr;
    QWidget *m_notice = nullptr;
    QLabel *m_restoredNotice = nullptr;
    QWidget *m_bulkBar = nullptr;
    QLabel *m_bulkCount = nullptr;
    std::vector<QPushButton *> m_bulkButtons;
    QLabel *m_bulkBusy = nullptr;

    QStackedWidget *m_body = nullptr;
    QWidget *m_rowsPage = nullptr;
    QWidget *m_requeryBar = nullptr;
    QLabel *m_requeryLabel = nullptr;
    QWidget *m_banner = nullptr;
    QLabel *m_bannerIcon = nullptr;
    QLabel *m_bannerText = nullptr;
    QPushButton *m_bannerRetry = nullptr;
    QLabel *m_warmingBanner = nullptr;
    QWidget *m_stalledRow = nullptr;
    QWidget *m_staleRows = nullptr;
    BrowseListModel *m_model = nullptr;
    BrowseListView *m_list = nullptr;
    /// The saved offset, until the list has rows enough to go back to it.
    std::optional<int> m_pendingScroll;
    BrowseRowGestures *m_rowGestures = nullptr;
    QWidget *m_loadingMore = nullptr;
    QWidget *m_statePage = nullptr;
};

struct BrowsePickRequest;

/// The surface in the form a picking sheet asks for (the opener picker): the sheet's own stores, a
/// tap picks the song.
[[nodiscard]] std::function<QWidget *(const BrowsePickRequest &request, QWidget *parent)>
browsePickerSurface(Clock *clock, ProcessingPostureStore *posture, LibraryFilesStore *files);
