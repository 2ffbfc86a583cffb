#include "widgets/library/library_region_header.h"
#include "widgets/library/open_playlist_panel.h"

#include "kit/fatal_handler.h"
#include "models/library/library_region_texts.h"
#include "models/library/query_sort.h"
#include "state/library/library_filter_store.h"
#include "state/library/open_playlist_controller.h"
#include "state/library/playlist_store.h"
#include "state/library/query_library_store.h"
#include "widgets/kit/plain_text.h"
#include "widgets/library/library_row_actions.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *italicNote(const QString &key, QWidget *parent)
{
    QLabel *label = makePlainLabel(QString(), parent);
    label->setObjectName(key);
    QFont font = label->font();
    font.setItalic(true);
    label->setFont(font);
    label->setMinimumWidth(0);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace

LibraryRegionHeader::LibraryRegionHeader(Stores stores, QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 4, 16, 4);
    m_viewNote = italicNote(QStringLiteral("library_curation_view_group_subtitle"), this);
    m_viewNote->setText(QStringLiteral("Filters here only change this list. They don't change what plays."));
    column->addWidget(m_viewNote);

    m_addBar = new QWidget(this);
    auto *row = new QHBoxLayout(m_addBar);
    row->setContentsMargins(0, 0, 0, 0);
    auto *icon = makePlainLabel(QStringLiteral("≡+"), m_addBar);
    row->addWidget(icon);
    m_addNote = italicNote(QStringLiteral("library_curation_add_context_note"), m_addBar);
    row->addWidget(m_addNote, 1);
    m_clearLens = new QPushButton(QStringLiteral("Clear"), m_addBar);
    m_clearLens->setObjectName(QStringLiteral("library_curation_add_context_clear_lens"));
    m_clearLens->setFlat(true);
    connect(m_clearLens, &QPushButton::clicked, this, [this] {
        if (m_stores.filter)
            m_stores.filter->clearScope();
    });
    row->addWidget(m_clearLens);
    m_addTop = new QPushButton(QStringLiteral("Add the first %1").arg(kAddTopCount), m_addBar);
    m_addTop->setObjectName(QStringLiteral("library_curation_add_top_k"));
    connect(m_addTop, &QPushButton::clicked, this, &LibraryRegionHeader::addFirstRows);
    row->addWidget(m_addTop);
    column->addWidget(m_addBar);

    if (m_stores.filter)
        connect(m_stores.filter, &LibraryFilterStore::changed, this, &LibraryRegionHeader::refresh);
    if (m_stores.playlists)
        connect(m_stores.playlists, &PlaylistStore::changed, this, &LibraryRegionHeader::refresh);
    if (m_stores.openController)
        connect(m_stores.openController, &OpenPlaylistController::changed, this, &LibraryRegionHeader::refresh);
    if (m_stores.openStore)
        connect(m_stores.openStore, &QueryLibraryStore::changed, this, &LibraryRegionHeader::refresh);
    if (m_stores.region)
        m_stores.region->installEventFilter(this);
    refresh();
}

bool LibraryRegionHeader::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_stores.region && event->type() == QEvent::Resize)
        refresh();
    return QWidget::eventFilter(watched, event);
}

void LibraryRegionHeader::refresh()
{
    OpenPlaylistController *open = m_stores.openController;
    LibraryFilterStore *filter = m_stores.filter;
    const std::optional<QString> lens = filter ? filter->scopePlaylist() : std::nullopt;
    const bool filtered = filter && (lens || !filter->active().isEmpty() || !filter->searchText().isEmpty());
    const int height = m_stores.region ? m_stores.region->height() : 0;
    m_viewNote->setVisible(libraryViewNoteShown(height, open, filtered));
    m_addBar->setVisible(open);
    if (!open)
        return;
    const bool editable = open->isMutable();
    m_addNote->setText(addContextNote(open->name(), editable, lens));
    m_clearLens->setVisible(lens.has_value());
    const bool bestMatch = filter && querySortByName(filter->querySortName()) == QuerySort::BestMatch;
    m_addTop->setVisible(bestMatch && editable && m_stores.openStore);
    m_addTop->setEnabled(!m_adding && m_stores.openStore && !m_stores.openStore->loading());
}

void LibraryRegionHeader::addFirstRows()
{
    QPointer<OpenPlaylistController> open = m_stores.openController;
    if (!open || !m_stores.openStore || m_adding)
        return;
    const QStringList ids = firstClipIds(m_stores.openStore->rows());
    if (ids.isEmpty())
        return;
    QPointer<LibraryRegionHeader> self(this);
    m_adding = true;
    refresh();
    fireAndForget(
        [](QPointer<LibraryRegionHeader> header, QPointer<OpenPlaylistController> controller,
           QStringList clipIds) -> QCoro::Task<> {
            auto t = controller->addMany(clipIds);
            const PlaylistEdit edit = co_await std::move(t);
            if (!header)
                co_return;
            header->m_adding = false;
            header->refresh();
            if (header->m_stores.showPlaylistEdit)
                header->m_stores.showPlaylistEdit(header, edit);
            else
                showPlaylistEdit(header, edit);
        }(self, open, ids),
        QStringLiteral("add the first rows"));
}
