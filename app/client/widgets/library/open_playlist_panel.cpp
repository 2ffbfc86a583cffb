/*
 * Shows one open playlist: a header with its actions above a list of its songs, or the header
 * alone when collapsed. rebuild() replaces the whole content and records the name, height class
 * and order it was built for, and later events compare against those to decide whether to build
 * again. Edits run as coroutines on the controller and most end in report(), which shows a message
 * bar, with Undo when the edit carries one. The song list reads its own query store, so it is
 * brought up to date by in-place refreshes, which also put rows back after a refused edit.
 */
#include "widgets/library/open_playlist_panel.h"

#include "generated/product_copy.h"
#include "kit/log/app_log.h"
#include "kit/fatal_handler.h"
#include "models/library/playlist_cover.h"
#include "models/library/query_sort.h"
#include "services/engine_link/failure_copy.h"
#include "state/library/library_filter_store.h"
#include "state/library/playlist_store.h"
#include "widgets/kit/keyboard_keeper.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/library/library_row_actions.h"
#include "widgets/library/library_style.h"
#include "widgets/library/playlist_management.h"
#include "widgets/library/popup_menu.h"
#include "widgets/library/theme_fill_dialog.h"
#include "widgets/style/layout.h"
#include "widgets/style/palette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr std::chrono::milliseconds kEditDuration{3000};
// A bar that offers Undo stays twice as long as a plain one, 6 seconds against 3, which leaves
// time to reach the button.
constexpr std::chrono::milliseconds kUndoableDuration{6000};
constexpr std::chrono::milliseconds kUndoneDuration{2000};

// Makes a set for comparing membership only: case, order and repeats are lost. The ids "A1", "a1"
// and "B2" give two entries.
QSet<QString> foldedMembers(const QStringList &members)
{
    QSet<QString> folded;
    for (const QString &id : members)
        folded.insert(id.toLower());
    return folded;
}

/// The playlist's cover: its colour pair as a gradient under its initials.
class PlaylistCover : public QWidget
{
public:
    // Colours and initials are worked out once from the name, so a renamed playlist needs a new
    // cover, which rebuild() makes.
    PlaylistCover(const QString &name, QWidget *parent)
        : QWidget(parent)
        , m_colors(playlistCoverColors(name))
        , m_initials(playlistCoverInitials(name))
    {
        setObjectName(QStringLiteral("open_playlist_cover"));
        setFixedSize(34, 34);
        setAccessibleName(m_initials);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, m_colors.first);
        gradient.setColorAt(1, m_colors.second);
        // Without this the gradient shape would get an outline. The white pen set afterwards is
        // for the initials.
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawRoundedRect(rect(), 6, 6);
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setBold(true);
        font.setPixelSize(13);
        p.setFont(font);
        p.drawText(rect(), Qt::AlignCenter, m_initials);
    }

private:
    std::pair<QColor, QColor> m_colors;
    QString m_initials;
};

// Takes its arguments by value because the coroutine outlives the call that starts it. The
// follow-up is awaited before the message, so the list has been refreshed when the text appears.
// It runs even if the widget has gone by then, so it must do its own check for that.
QCoro::Task<> runUndo(QPointer<QWidget> context, PlaylistEdit::Undo undo, std::function<QCoro::Task<>()> onUndone)
{
    auto reverse = undo();
    const PlaylistEdit answer = co_await std::move(reverse);
    if (onUndone) {
        auto after = onUndone();
        co_await std::move(after);
    }
    // A failed undo shows its own failure text the same way.
    if (context && !answer.hostChanged)
        showSnack(context, answer.message, kUndoneDuration, QStringLiteral("open_playlist_undo_snackbar"));
}

} // namespace

// Nothing is shown when the host changed during the edit, or when there is no widget or overlay
// layer to show it on.
void showPlaylistEdit(QWidget *context, PlaylistEdit edit, std::function<QCoro::Task<>()> onUndone)
{
    OverlayLayer *layer = context ? nearestOverlayLayer(context) : nullptr;
    if (edit.hostChanged || !layer)
        return;
    // Drops the bar on show first, so this edit's message takes its place.
    layer->hideCurrent();
    MessageBarSpec spec;
    spec.text = edit.message;
    spec.key = QStringLiteral("open_playlist_edit_snackbar");
    spec.duration = edit.undo ? kUndoableDuration : kEditDuration;
    if (edit.undo) {
        spec.actionLabel = QStringLiteral("Undo");
        spec.actionKey = QStringLiteral("open_playlist_edit_undo");
        // Undo may be pressed after the panel has closed, so the action owns copies of both
        // functions and watches the widget through a QPointer.
        spec.onAction = [context = QPointer<QWidget>(context), undo = edit.undo, onUndone] {
            fireAndForget(runUndo(context, undo, onUndone), QStringLiteral("playlist undo"));
        };
    }
    layer->showMessageBar(std::move(spec));
}

// The panel gets a filter store of its own, starting in the default order. The known members are
// filled from the controller here, so the first change signal isn't mistaken for a change of
// songs.
OpenPlaylistPanel::OpenPlaylistPanel(OpenPlaylistPanelStores stores, OpenPlaylistController &controller,
                                     std::function<void()> onBack, std::function<void(const QueryClipRow &)> onOpenSong,
                                     QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
    , m_controller(&controller)
    , m_onBack(std::move(onBack))
    , m_onOpenSong(std::move(onOpenSong))
    , m_filters(std::make_unique<LibraryFilterStore>(querySortName(QuerySort::DefaultOrder), nullptr))
    , m_knownMembers(foldedMembers(controller.members()))
{
    setObjectName(QStringLiteral("open_playlist_") + controller.name());
    // Without this factory there is no query store, and rebuild() leaves the song list out.
    if (m_stores.makeQueryStore)
        m_store = m_stores.makeQueryStore();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    connect(&controller, &OpenPlaylistController::changed, this, &OpenPlaylistPanel::onControllerChanged);
    // Asks editable() at the time of use, so the answer follows the controller and isn't fixed at
    // construction.
    m_dropTarget = new PlaylistDropTarget(
        this, [this](ClipDragData dragged) { return appendDropped(std::move(dragged)); }, [this] { return editable(); },
        m_stores.recordTutorialGesture);
    m_dropHighlight = new QFrame(this);
    m_dropHighlight->setObjectName(QStringLiteral("open_playlist_drop_highlight"));
    // The frame covers the whole panel and would otherwise take the mouse events meant for the
    // controls below it.
    m_dropHighlight->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dropHighlight->setStyleSheet(
        QStringLiteral("#open_playlist_drop_highlight { border: 2px solid %1; background: transparent; }")
            .arg(Palette::accent.name()));
    m_dropHighlight->hide();
    connect(m_dropTarget, &PlaylistDropTarget::hoveringChanged, this, [this](bool hovering) {
        // The frame is in no layout, so its size is set by hand here and in resizeEvent(). It is
        // raised each time because content built since then lies above it.
        m_dropHighlight->setGeometry(rect());
        m_dropHighlight->setVisible(hovering);
        m_dropHighlight->raise();
    });
    connect(m_filters.get(), &LibraryFilterStore::changed, this, [this] {
        // The row handles depend on manualOrder(), so only a flip needs new content. Leaving the
        // default order rebuilds; changing from one other sort to another doesn't.
        if (m_builtManual != manualOrder())
            rebuild();
    });
    rebuild();
}

// Left to the QWidget base, the content would be deleted after the members, while the browse
// surface still holds plain pointers to the filter store and the query store. The explicit delete
// keeps the order right.
OpenPlaylistPanel::~OpenPlaylistPanel()
{
    // The list reads the store: it goes first.
    delete m_content;
    m_content = nullptr;
    if (m_store)
        m_store->dispose();
}

double OpenPlaylistPanel::textScale() const
{
    return libraryTextScale(m_stores.textScale);
}

bool OpenPlaylistPanel::editable() const
{
    return m_controller && m_controller->isMutable();
}

// True only when the rows are the full playlist in its own order. Under a search, a filter or
// another sort, a row's index says nothing about its place in the playlist, so inserting and
// dragging are switched off.
bool OpenPlaylistPanel::manualOrder() const
{
    return m_filters->searchText().isEmpty() && m_filters->active().isEmpty() &&
           querySortByName(m_filters->querySortName()) == QuerySort::DefaultOrder;
}

// The limit grows with the text scale, since larger text needs more height for the same content.
bool OpenPlaylistPanel::isShort() const
{
    return height() < kShortHeight * textScale();
}

void OpenPlaylistPanel::setCollapsed(bool collapsed, std::function<void()> onShowSongs)
{
    // Stored before the early return, so the button, which looks the callback up when clicked,
    // uses the newest one even if nothing is rebuilt.
    m_onShowSongs = std::move(onShowSongs);
    if (collapsed == m_collapsed && m_content)
        return;
    m_collapsed = collapsed;
    rebuild();
}

void OpenPlaylistPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_dropHighlight->setGeometry(rect());
    boundHeader();
    // Only crossing the short limit needs new content, because it decides between a search field
    // and a find button. A collapsed panel shows neither.
    if (!m_collapsed && m_builtShort != isShort())
        rebuild();
}

void OpenPlaylistPanel::rebuild()
{
    if (!m_controller)
        return;
    if (m_content) {
        // A control of the old content may be the one whose click asked for this.
        m_content->hide();
        // Detaching takes the old content out of the layout at once, so it doesn't share the space
        // with the new one until the deferred deletion runs.
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("open_playlist_panel"));
    layout()->addWidget(m_content);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    // These three records come before buildHeader(), which reads the name and dereferences
    // m_builtShort.
    m_builtName = m_controller->name();
    m_builtShort = isShort();
    m_builtManual = manualOrder();
    buildHeader(column);
    // The old surface was a child of the replaced content, so the pointer is cleared before any
    // early return.
    m_surface = nullptr;
    if (m_collapsed) {
        // A plain header needs the stretch to stay at the top. The scroll box already takes the
        // free height itself.
        if (!m_headerBox)
            column->addStretch(1);
        // A child made after its parent is on screen stays hidden until it is shown.
        m_content->show();
        return;
    }
    const QString name = m_builtName;
    if (!editable()) {
        QLabel *note = makePlainLabel(
            QStringLiteral("This playlist comes with Tavolune. You can use it as a mix source, but you can't edit it."),
            m_content);
        note->setObjectName(QStringLiteral("open_playlist_readonly_note"));
        note->setWordWrap(true);
        note->setContentsMargins(16, 0, 16, 4);
        column->addWidget(note);
    }
    if (m_store) {
        BrowseSurfaceOptions options;
        options.scope = BrowseScope::ofPlaylist(name);
        options.hideChips = true;
        // The header has its own sort menu working on the same filter store, so the surface
        // doesn't show a second one.
        options.showSort = false;
        options.excludeHidden = false;
        options.sortAxes = QuerySortAxis::withManual();
        options.searchHint = ProductCopy::openPlaylistSearchHint(name);
        // In a short panel the search field gives its room to the rows until the find button is
        // pressed. Existing search text keeps it visible, so an active search can't be hidden from
        // the user.
        options.showSearch = !(*m_builtShort && !m_findOpen && m_filters->searchText().isEmpty());
        options.onRowTap = m_onOpenSong;
        options.emptyText = QStringLiteral("No songs here yet. Add them from the library below or by theme.");
        if (editable()) {
            options.rowTrailing = [this](const QueryClipRow &row, int) {
                const QString id = row.clipId;
                std::vector<BrowseRowAction> actions{
                    {QStringLiteral("open_playlist_remove_") + id, QStringLiteral("✕"),
                     QStringLiteral("Remove from this playlist"), true, false,
                     [this, id] { fireAndForget(removeTrack(id), QStringLiteral("playlist remove")); }}};
                // The drag handle has no click callback, only the reorder drag, and it is added
                // only where a row index is a playlist position.
                if (manualOrder())
                    actions.push_back({QStringLiteral("open_playlist_drag_") + id, QStringLiteral("≡"), QString(), true,
                                       false, {}, BrowseRowDrag::Reorder});
                return actions;
            };
        }
        // Read-only rows take no gestures, but the list still scrolls under a dragged song.
        options.rowWrapper = rowWrapper();
        BrowseSurfaceStores stores{m_filters.get(),  m_store.get(),  m_stores.clock,     m_stores.mixStore,
                                   m_stores.posture, m_stores.files, m_stores.textScale, m_stores.scrollOffsets};
        m_surface = new BrowseSurface(stores, std::move(options), m_content);
        m_surface->setObjectName(QStringLiteral("open_playlist_browse"));
        column->addWidget(m_surface, 1);
    }
    m_content->show();
}

void OpenPlaylistPanel::buildHeader(QVBoxLayout *column)
{
    const QString name = m_builtName;
    // Only the title uses the display name. The cover, the tooltips and the mix button work with
    // the controller's name.
    const QString shown = m_stores.playlists ? m_stores.playlists->displayName(name) : name;
    auto *header = new QWidget(m_content);
    header->setObjectName(QStringLiteral("open_playlist_header"));
    // Narrow headers stack the title above the buttons. The limit follows the text scale: at 1.5
    // it is 900, so a panel 800 wide is narrow, while at 1 it is not.
    const bool narrow = width() < 600 * textScale();
    QBoxLayout *headerLayout = narrow ? static_cast<QBoxLayout *>(new QVBoxLayout(header))
                                      : static_cast<QBoxLayout *>(new QHBoxLayout(header));
    headerLayout->setContentsMargins(12, 6, 8, 6);

    auto *identity = new QWidget(header);
    auto *identityRow = new QHBoxLayout(identity);
    identityRow->setContentsMargins(0, 0, 0, 0);
    auto *back = new QToolButton(identity);
    back->setObjectName(QStringLiteral("open_playlist_back"));
    back->setText(QStringLiteral("←"));
    back->setToolTip(QStringLiteral("Back to your playlists"));
    connect(back, &QToolButton::clicked, this, [this] {
        if (m_onBack)
            m_onBack();
    });
    identityRow->addWidget(back);
    KeyboardKeeper::instance().pressOnEscape(back);
    identityRow->addWidget(new PlaylistCover(name, identity));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto *title = new QPushButton(shown, identity);
    title->setObjectName(QStringLiteral("open_playlist_title"));
    title->setFlat(true);
    title->setStyleSheet(QStringLiteral("text-align: left; font-weight: bold; padding: 0; color: #FFFFFF;"));
    // Ignoring the width hint lets a long name be cut short instead of forcing the whole panel
    // wider.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The title is a rename button only for an editable playlist. Otherwise it takes no focus, so
    // the keyboard doesn't stop on a control that does nothing.
    if (editable())
        connect(title, &QPushButton::clicked, this, [this] { fireAndForget(rename(), QStringLiteral("playlist rename")); });
    else
        title->setFocusPolicy(Qt::NoFocus);
    titles->addWidget(title);
    QLabel *count = makePlainLabel(playlistSongCountLine(m_controller->members().size()), identity);
    count->setObjectName(QStringLiteral("open_playlist_count"));
    count->setStyleSheet(QStringLiteral("color: #B0B0B0;"));
    titles->addWidget(count);
    identityRow->addLayout(titles, 1);
    headerLayout->addWidget(identity, 1);

    auto *actions = new QWidget(header);
    auto *actionRow = new QHBoxLayout(actions);
    actionRow->setSpacing(4);
    actionRow->setContentsMargins(0, 0, 0, 0);
    if (m_collapsed && m_onShowSongs) {
        auto *refocus = new QToolButton(actions);
        refocus->setObjectName(QStringLiteral("open_playlist_refocus"));
        refocus->setText(QStringLiteral("⤢"));
        refocus->setToolTip(QStringLiteral("Show this playlist's songs"));
        connect(refocus, &QToolButton::clicked, this, [this] {
            if (m_onShowSongs)
                m_onShowSongs();
        });
        actionRow->addWidget(refocus);
    }
    // The reverse of the showSearch test in rebuild(), for an expanded panel: exactly one of the
    // find button and the search field is offered.
    const bool findOffered = !m_collapsed && *m_builtShort && !m_findOpen && m_filters->searchText().isEmpty();
    if (findOffered) {
        auto *find = new QToolButton(actions);
        find->setObjectName(QStringLiteral("open_playlist_find_toggle"));
        find->setText(QStringLiteral("⌕"));
        find->setToolTip(ProductCopy::openPlaylistFindTooltip(name));
        connect(find, &QToolButton::clicked, this, [this] {
            m_findOpen = true;
            rebuild();
        });
        actionRow->addWidget(find);
    }
    if (!m_collapsed) {
        auto *sort = new BrowseSortMenu(m_filters.get(), QuerySortAxis::withManual(),
                                        querySortByName(m_filters->querySortName()), actions);
        sort->setObjectName(QStringLiteral("open_playlist_sort"));
        actionRow->addWidget(sort);
    }
    addPlaylistMixButton(m_stores.mixButton, name, m_controller->members().size(), QStringLiteral("open_playlist_mix"),
                         actionRow, actions);
    if (editable() && m_stores.addThemedClips) {
        QAbstractButton *theme = nullptr;
        // The type chosen here matters later: refreshThemeButton() takes a QToolButton to mean
        // that only an icon fits.
        if (narrow) {
            theme = new QToolButton(actions);
            theme->setToolTip(QStringLiteral("Add by theme"));
        } else {
            theme = new QPushButton(actions);
            static_cast<QPushButton *>(theme)->setFlat(true);
        }
        theme->setObjectName(QStringLiteral("open_playlist_add_by_theme"));
        connect(theme, &QAbstractButton::clicked, this,
                [this] { fireAndForget(addByTheme(), QStringLiteral("add by theme")); });
        actionRow->addWidget(theme);
        m_themeButton = theme;
        // Applied at once, so a header rebuilt while a theme fill is running shows the busy state
        // again.
        refreshThemeButton();
    }
    auto *overflow = new QToolButton(actions);
    overflow->setObjectName(QStringLiteral("open_playlist_overflow"));
    overflow->setText(QStringLiteral("⋮"));
    overflow->setToolTip(QStringLiteral("Playlist actions"));
    connect(overflow, &QToolButton::clicked, this, [this, overflow] { showOverflowMenu(overflow); });
    actionRow->addWidget(overflow);
    headerLayout->addWidget(actions, 0, narrow ? Qt::AlignRight : Qt::Alignment());
    // The old box belonged to the replaced content. At normal text size it stays null, which makes
    // boundHeader() do nothing and tells rebuild() to add its stretch.
    m_headerBox = nullptr;
    if (textScale() <= 1) {
        column->addWidget(header);
        return;
    }
    // Large text can make the header taller than the room: it scrolls in a box of its own, which
    // takes the free height when collapsed and at most half the height when the songs show.
    auto *box = new QScrollArea(m_content);
    box->setWidgetResizable(true);
    box->setFrameShape(QFrame::NoFrame);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setWidget(header);
    m_headerBox = box;
    if (m_collapsed) {
        column->addWidget(box, 1);
        return;
    }
    box->setObjectName(QStringLiteral("open_playlist_header_bound"));
    column->addWidget(box);
    boundHeader();
}

void OpenPlaylistPanel::boundHeader()
{
    if (!m_headerBox || m_collapsed || !m_headerBox->widget())
        return;
    // With a height of 500 the bound is 250. A header that wants 180 gets at least 180; one that
    // wants 400 is held at 250 and scrolls.
    const int bound = height() / 2;
    m_headerBox->setMaximumHeight(bound);
    m_headerBox->setMinimumHeight(std::min(m_headerBox->widget()->sizeHint().height(), bound));
}

void OpenPlaylistPanel::showOverflowMenu(QWidget *anchor)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("open_playlist_menu"));
    const auto add = [menu](const QString &label, const QString &key) {
        QAction *action = menu->addAction(label);
        action->setObjectName(key);
        return action;
    };
    // Renaming and deleting need an editable playlist; the two source actions below are offered
    // for read-only ones too.
    if (editable()) {
        connect(add(QStringLiteral("Rename"), QStringLiteral("open_playlist_menu_rename")), &QAction::triggered, this,
                [this] { fireAndForget(rename(), QStringLiteral("playlist rename")); });
        connect(add(QStringLiteral("Delete"), QStringLiteral("open_playlist_menu_delete")), &QAction::triggered, this,
                [this] { fireAndForget(deletePlaylist(), QStringLiteral("playlist delete")); });
    }
    const auto useAs = [this](bool vocals) {
        if (m_controller)
            fireAndForget(usePlaylistAsSource(QPointer<QWidget>(this), m_stores.playlists, m_controller->name(), vocals,
                                              QStringLiteral("Couldn't update the mix source.")),
                          QStringLiteral("playlist source"));
    };
    connect(add(QStringLiteral("Use for main songs"), QStringLiteral("open_playlist_menu_use_as_main")),
            &QAction::triggered, this, [useAs] { useAs(false); });
    connect(add(QStringLiteral("Use for vocals"), QStringLiteral("open_playlist_menu_use_as_vocals")),
            &QAction::triggered, this, [useAs] { useAs(true); });
    // The anchor's bottom left corner in screen coordinates, so the menu opens just under the
    // button.
    popUpMenu(menu, anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void OpenPlaylistPanel::onControllerChanged()
{
    if (!m_controller)
        return;
    const QSet<QString> members = foldedMembers(m_controller->members());
    // Equal size plus full containment means equal sets. Going from {a, b} to {a, c} keeps the
    // size but fails the second test. A mere change of order doesn't count, so it causes no list
    // refresh here.
    const bool changed = members.size() != m_knownMembers.size() || !members.contains(m_knownMembers);
    m_knownMembers = members;
    // A new name affects the list's scope, the cover and the hints, so everything is rebuilt.
    // Otherwise only the count label can be stale.
    if (m_controller->name() != m_builtName)
        rebuild();
    else if (auto *count = m_content ? m_content->findChild<QLabel *>(QStringLiteral("open_playlist_count")) : nullptr)
        count->setText(playlistSongCountLine(m_controller->members().size()));
    // Edits made elsewhere (the library's add buttons) show up in the list.
    if (changed && m_store)
        fireAndForget(m_store->refreshInPlace(), QStringLiteral("open playlist refresh"));
}

void OpenPlaylistPanel::refreshThemeButton()
{
    if (!m_themeButton)
        return;
    const bool iconOnly = qobject_cast<QToolButton *>(m_themeButton) != nullptr;
    // Busy lasts from the click through the dialog and the request, while running covers the
    // request alone. With the dialog open the button is disabled but keeps its usual label.
    m_themeButton->setEnabled(!m_themeFillBusy);
    if (m_themeFillRunning) {
        m_themeButton->setText(QStringLiteral("⟳"));
        m_themeButton->setAccessibleName(QStringLiteral("Adding songs by theme"));
    } else {
        m_themeButton->setText(iconOnly ? QStringLiteral("✦") : QStringLiteral("✦ Add by theme"));
        m_themeButton->setAccessibleName(QStringLiteral("Add by theme"));
    }
}

void OpenPlaylistPanel::endThemeFill()
{
    m_themeFillBusy = false;
    m_themeFillRunning = false;
    refreshThemeButton();
}

QCoro::Task<> OpenPlaylistPanel::addByTheme()
{
    if (m_themeFillBusy || !m_controller || !m_stores.addThemedClips)
        co_return;
    // Set before the dialog opens, so a second click can't start another fill.
    m_themeFillBusy = true;
    refreshThemeButton();
    QPointer<OpenPlaylistPanel> self(this);
    auto ask = askThemeFill(this, m_controller->name());
    const std::optional<ThemeFillRequest> request = co_await std::move(ask);
    if (!self)
        co_return;
    // Cancelling must release the button here. When a request goes out, runThemeFill() releases it
    // instead.
    if (!request || !m_controller) {
        endThemeFill();
        co_return;
    }
    auto fill = runThemeFill(*request);
    co_await std::move(fill);
}

// Needs a live controller on entry, since it is dereferenced without a check. The panel and the
// controller are then watched separately, because either may go while the request is out.
QCoro::Task<> OpenPlaylistPanel::runThemeFill(ThemeFillRequest request)
{
    QPointer<OpenPlaylistPanel> self(this);
    QPointer<OpenPlaylistController> controller = m_controller;
    // Copied before the wait, so the request keeps the name it was started with.
    const QString name = controller->name();
    m_themeFillRunning = true;
    refreshThemeButton();
    json::object reply;
    try {
        auto send = m_stores.addThemedClips(name, request.theme, themedModeWire(request.mode), request.count);
        reply = co_await std::move(send);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        AppLog::w(QStringLiteral("open-playlist"), QStringLiteral("add_themed_clips failed"),
                  FatalHandler::describe(error));
        if (self) {
            // Asked at the moment of failure, because it shapes the failure text. A missing
            // callback counts as not connected.
            const bool connected = m_stores.connected && m_stores.connected();
            endThemeFill();
            report(PlaylistEdit{false, false, thrownFailureText(error, QStringLiteral("add songs by theme"), connected),
                                {}, false});
        }
        // The error is passed on after the button is freed and the message shown; the log entry is
        // written even if the panel has closed.
        throw;
    }
    if (!self)
        co_return;
    endThemeFill();
    if (!controller)
        co_return;
    // The call itself worked, but any status other than success is treated as a refusal and leaves
    // the members untouched.
    if (jsonString(reply, "status") != "success") {
        AppLog::w(QStringLiteral("open-playlist"), QStringLiteral("add_themed_clips refused"),
                  ReplyFailure::fromReply(&reply).details());
        report(PlaylistEdit{false, false, QStringLiteral("Couldn't add songs by theme."), {}, false});
        co_return;
    }
    // Starts from the members already known, so a reply without a clip_ids array keeps them. When
    // the array is there it replaces the list completely, and entries that aren't strings are
    // skipped.
    QStringList members = controller->members();
    if (const json::object *playlist = jsonObject(reply, "playlist"))
        if (const json::array *ids = jsonArray(*playlist, "clip_ids")) {
            members.clear();
            for (const json::value &id : *ids)
                if (id.is_string())
                    members.append(toQString(id.get_string()));
        }
    const json::value *added = reply.if_contains("added_count");
    // A missing or non-integer count becomes empty. For the message, an unknown added count is
    // then read as 0, while an unknown requested count is passed on as unknown.
    const std::optional<int> addedCount = added && added->is_int64() ? saturatedIntOf(added) : std::nullopt;
    const json::value *requested = reply.if_contains("requested_count");
    const std::optional<int> requestedCount =
        requested && requested->is_int64() ? saturatedIntOf(requested) : std::nullopt;
    const QString message =
        themeFillMessage(addedCount.value_or(0), jsonObject(reply, "diagnostics"), request.mode, requestedCount);
    report(controller->adoptFilled(members, message));
    // The rows come from the query store, not from the controller's members, so adopting the new
    // members alone wouldn't update them.
    if (m_store)
        fireAndForget(m_store->refreshInPlace(), QStringLiteral("open playlist refresh after theme fill"));
}

BrowseRowWrapper OpenPlaylistPanel::rowWrapper()
{
    BrowseRowWrapper wrapper;
    // Evaluated through the panel at call time. Removing by swipe works in any order, but
    // inserting between rows also needs the manual one.
    wrapper.optionsOf = [this](const QueryClipRow &, int) {
        BrowseRowOptions options;
        options.swipeToRemove = editable();
        options.insertTarget = editable() && manualOrder();
        return options;
    };
    wrapper.swipeKeyPrefix = QStringLiteral("open_playlist_dismiss_");
    wrapper.onSwipe = [this](const QueryClipRow &row) {
        fireAndForget(removeTrack(row.clipId), QStringLiteral("playlist swipe remove"));
    };
    wrapper.onInsert = [this](ClipDragData dragged, int slot) { return insertDropped(std::move(dragged), slot); };
    wrapper.onReorder = [this](int from, int to) {
        // Checked again at the drop, since the order may have changed during the drag and the
        // indexes would then mean other places.
        if (editable() && manualOrder())
            onReorder(from, to);
    };
    wrapper.recordGesture = m_stores.recordTutorialGesture;
    return wrapper;
}

// Shared ending for dropped songs. The edit is awaited to its end even if the panel closes
// meanwhile; only the message is then left out.
QCoro::Task<> OpenPlaylistPanel::run(QCoro::Task<PlaylistEdit> edit)
{
    QPointer<OpenPlaylistPanel> self(this);
    const PlaylistEdit answer = co_await std::move(edit);
    if (self)
        report(answer);
}

QCoro::Task<> OpenPlaylistPanel::appendDropped(ClipDragData dragged)
{
    if (!m_controller)
        co_return;
    auto add = m_controller->add(dragged.clipId);
    auto edit = run(std::move(add));
    co_await std::move(edit);
}

QCoro::Task<> OpenPlaylistPanel::insertDropped(ClipDragData dragged, int slot)
{
    if (!m_controller)
        co_return;
    std::optional<QString> anchor;
    // Turns a slot into the id of the song now there, so the request names a song and not an
    // index. With rows A, B, C, slot 2 gives C, while slot 3 is past the end and gives no anchor.
    if (m_store && slot >= 0 && size_t(slot) < m_store->rows().size())
        anchor = m_store->rows()[size_t(slot)].clipId;
    auto insert = m_controller->insertBefore(dragged.clipId, anchor);
    auto edit = run(std::move(insert));
    co_await std::move(edit);
}

void OpenPlaylistPanel::onReorder(int from, int to)
{
    // Bad source indexes and a drop on the same place end here, before the iterator arithmetic
    // below relies on a valid index.
    if (!m_store || !m_controller || from < 0 || size_t(from) >= m_store->rows().size() || to == from)
        return;
    std::vector<QString> order;
    for (const QueryClipRow &row : m_store->rows())
        order.push_back(row.clipId);
    const QString moved = order[size_t(from)];
    order.erase(order.begin() + from);
    // The target counts places in the list without the moved song. For A, B, C, D from 0 to 2,
    // removing A leaves B, C, D and the anchor is D, giving B, C, A, D. With target 3 there is no
    // anchor.
    const std::optional<QString> anchor =
        to >= 0 && size_t(to) < order.size() ? std::optional<QString>(order[size_t(to)]) : std::nullopt;
    // The row moves on screen before the host answers. The anchor had to be worked out first,
    // because this call changes the rows.
    m_store->moveRow(from, to);
    fireAndForget(reorder(moved, anchor), QStringLiteral("playlist reorder"));
}

QCoro::Task<> OpenPlaylistPanel::reorder(QString clipId, std::optional<QString> anchor)
{
    if (!m_controller)
        co_return;
    QPointer<OpenPlaylistPanel> self(this);
    auto move = m_controller->moveBefore(std::move(clipId), std::move(anchor));
    const PlaylistEdit edit = co_await std::move(move);
    if (!self)
        co_return;
    // The list shows the host's order again after a refused move.
    if (!edit.ok && !edit.unchanged && m_store)
        fireAndForget(m_store->refreshInPlace(), QStringLiteral("open playlist restore order"));
    // A move that changed nothing needs no message.
    if (!edit.unchanged)
        report(edit);
}

void OpenPlaylistPanel::report(const PlaylistEdit &edit)
{
    QPointer<OpenPlaylistPanel> self(this);
    // A coroutine lambda reads its captures from the lambda object, which must live until the
    // coroutine ends; runUndo() keeps it as its own parameter. The guarded pointer covers a panel
    // closed before Undo is pressed.
    showPlaylistEdit(this, edit, [self]() -> QCoro::Task<> {
        if (self && self->m_store) {
            auto refresh = self->m_store->refreshInPlace();
            co_await std::move(refresh);
        }
    });
}

QCoro::Task<> OpenPlaylistPanel::removeTrack(QString clipId)
{
    if (!m_controller || !m_store)
        co_return;
    QPointer<OpenPlaylistPanel> self(this);
    // The row disappears at once, without waiting for the host, which is why a refusal has to
    // refresh the list afterwards.
    m_store->removeRow(clipId);
    auto remove = m_controller->remove(clipId);
    const PlaylistEdit edit = co_await std::move(remove);
    if (!self)
        co_return;
    // The row comes back when the host kept the song.
    if (!edit.ok && !edit.unchanged && m_store)
        fireAndForget(m_store->refreshInPlace(), QStringLiteral("open playlist restore"));
    report(edit);
}

QCoro::Task<> OpenPlaylistPanel::rename()
{
    if (!m_controller || !editable())
        co_return;
    QPointer<OpenPlaylistPanel> self(this);
    auto ask = promptPlaylistRename(this, m_controller->name());
    const std::optional<QString> newName = co_await std::move(ask);
    // The prompt can stay open for long, so the panel and the controller are tested again. An
    // empty name is treated like a cancelled prompt.
    if (!self || !m_controller || !newName || newName->isEmpty())
        co_return;
    auto edit = m_controller->rename(*newName);
    const PlaylistEdit answer = co_await std::move(edit);
    if (self)
        report(answer);
}

QCoro::Task<> OpenPlaylistPanel::deletePlaylist()
{
    if (!m_controller || !editable())
        co_return;
    QPointer<OpenPlaylistPanel> self(this);
    // Copied up front because both messages need the name after the deletion has been tried.
    const QString name = m_controller->name();
    auto ask = confirmPlaylistDelete(this, name);
    const bool confirmed = co_await std::move(ask);
    if (!self || !m_controller || !confirmed)
        co_return;
    // A guarded copy, because the store's last error is read only after the wait.
    QPointer<PlaylistStore> store = m_stores.playlists;
    auto remove = m_controller->deletePlaylist();
    const bool deleted = co_await std::move(remove);
    if (!self)
        co_return;
    if (deleted)
        showSnack(this, QStringLiteral("Deleted \"%1\".").arg(name), kMessageDuration,
                  QStringLiteral("open_playlist_deleted_snackbar"));
    else
        showSnack(this,
                  ProductCopy::openPlaylistDeleteFailed(playlistFailureCause(store ? store->lastError() : std::nullopt), name),
                  kMessageDuration, QStringLiteral("open_playlist_edit_snackbar"));
    // Comes last because going back may close this panel, which the message above still needs as
    // its context. After a failed deletion the playlist stays open.
    if (deleted && m_onBack)
        m_onBack();
}
