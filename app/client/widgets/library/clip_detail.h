#pragma once

#include "models/library/clip_features.h"
#include "models/library/query_clip_row.h"
#include "widgets/library/clip_detail_stores.h"
#include "widgets/library/library_curation_page.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class ClipCompletionSection;
class ClipKindSection;
class LyricsStatusSection;
class QLabel;
class QShowEvent;
class QToolButton;
class QVBoxLayout;
class RatingRow;
class TagSection;

/// A grey label 92 wide and its value cut with an ellipsis, keyed "clip_detail_value_" + label.
[[nodiscard]] QWidget *detailScalarLine(const QString &label, const QString &value, QWidget *parent,
                                        const QString &key = {});

/// The details of a song the library holds: identity, actions, analysed values and curation.
class ClipDetailContent : public QWidget
{
    Q_OBJECT
public:
    /// `scrolls`: the content scrolls on its own (the drawer); the sheet scrolls as a whole.
    ClipDetailContent(ClipDetailStores stores, ClipFeatures features, DetailRefresh refresh, bool scrolls,
                      QWidget *parent = nullptr);

    [[nodiscard]] const QString &clipId() const { return m_features.clipId; }
    /// The same song as the store has it now.
    void setFeatures(const ClipFeatures &features);
    QCoro::Task<> showMetadataEditDialog();

private:
    void refreshTexts();

    ClipDetailStores m_stores;
    ClipFeatures m_features;
    DetailRefresh m_refresh;
    QLabel *m_title = nullptr;
    QLabel *m_artist = nullptr;
    QWidget *m_version = nullptr;
    QWidget *m_scalars = nullptr;
    QVBoxLayout *m_scalarColumn = nullptr;
    RatingRow *m_rating = nullptr;
    TagSection *m_tags = nullptr;
};

/// The details of a song only the paged query knows, completed by a small identity query.
class QueryClipDetail : public QWidget
{
    Q_OBJECT
public:
    QueryClipDetail(ClipDetailStores stores, QueryClipRow row, DetailRefresh refresh, bool scrolls,
                    QWidget *parent = nullptr);

    [[nodiscard]] const QueryClipRow &row() const { return m_row; }
    /// Another song asks its identity again; the same song only takes the row's values.
    void setRow(const QueryClipRow &row);
    QCoro::Task<> fetchIdentity();
    QCoro::Task<> edit();

    [[nodiscard]] QString displayTitle() const;
    [[nodiscard]] QString displayArtists() const;
    [[nodiscard]] QString identityLabel() const;

private:
    void seedFromRow();
    void refreshTexts();
    void rebuildScalars();

    ClipDetailStores m_stores;
    QueryClipRow m_row;
    DetailRefresh m_refresh;
    std::optional<QString> m_title;
    std::optional<QStringList> m_artists;
    std::optional<QString> m_version;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_artistLabel = nullptr;
    QVBoxLayout *m_versionSlot = nullptr;
    QVBoxLayout *m_scalarSlot = nullptr;
};

/// The completion section of a row: the row's record, else one asked of the engine, else the
/// library song's.
class ClipCompletionForRow : public QWidget
{
    Q_OBJECT
public:
    ClipCompletionForRow(ClipDetailStores stores, QueryClipRow row, std::optional<ClipFeatures> features,
                         QWidget *parent = nullptr);
    void setRow(const QueryClipRow &row, const std::optional<ClipFeatures> &features);
    QCoro::Task<> fetch();

private:
    void refresh();

    ClipDetailStores m_stores;
    QueryClipRow m_row;
    std::optional<ClipFeatures> m_features;
    std::optional<ClipCompletion> m_completion;
    bool m_resolved = false;
    QWidget *m_gap;
    ClipCompletionSection *m_section;
};

/// The detail as the drawer and the sheet show it; follows `LibraryStore`.
class ClipDetailBody : public QWidget
{
    Q_OBJECT
public:
    /// `withCompletion`: the sheet's form, with the completion section at the end.
    ClipDetailBody(ClipDetailStores stores, bool withCompletion, QWidget *parent = nullptr);

    /// None: nothing selected. The list's refresh comes from `listStore`, else the tree's store.
    void showRow(const std::optional<QueryClipRow> &row, QueryLibraryStore *listStore);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    /// Editing is for the host: a change of connection class builds the content again.
    void onConnectionChanged();

    ClipDetailStores m_stores;
    bool m_withCompletion;
    bool m_onHost = false;
    /// A change arrived while hidden (the drawer of a narrow page, a sheet not yet up): built when shown.
    bool m_stale = false;
    std::optional<QueryClipRow> m_row;
    QPointer<QueryLibraryStore> m_listStore;
    QVBoxLayout *m_mainSlot;
    QVBoxLayout *m_sectionSlot;
    QPointer<ClipDetailContent> m_content;
    QPointer<QueryClipDetail> m_query;
    QPointer<QWidget> m_empty;
    QPointer<LyricsStatusSection> m_lyrics;
    QPointer<ClipKindSection> m_kind;
    QPointer<ClipCompletionForRow> m_completion;
};

/// The drawer beside the lists in the wide layout, 320 wide.
class ClipDetailDrawer : public QWidget
{
    Q_OBJECT
public:
    explicit ClipDetailDrawer(ClipDetailStores stores, QWidget *parent = nullptr);
    void showRow(const std::optional<QueryClipRow> &row, QueryLibraryStore *openStore);
    [[nodiscard]] ClipDetailBody *body() const { return m_body; }

private:
    ClipDetailBody *m_body;
};

/// Opens the detail of `row` in a bottom sheet over the overlay nearest to `context`.
QWidget *openClipDetailSheet(QWidget *context, const QueryClipRow &row, const ClipDetailStores &stores);

/// The song detail of the library page.
class LibraryClipDetailPresenter : public ClipDetailPresenter
{
public:
    explicit LibraryClipDetailPresenter(ClipDetailStores stores);
    [[nodiscard]] QWidget *makeDrawer(QWidget *parent) override;
    void showInDrawer(QWidget *drawer, const std::optional<QueryClipRow> &row, QueryLibraryStore *openStore) override;
    void openSheet(QWidget *context, const QueryClipRow &row) override;

private:
    ClipDetailStores m_stores;
};
