/*
 * Draws the library as a single tappable line and accepts songs dropped on it. The controller of
 * the open playlist supplies the label and decides whether drops are accepted; its change signal
 * and the drop target's hover signal both lead to one refresh that sets text and tint. A tap only
 * calls the callback given at construction, so the owner does the actual resizing. A drop runs as
 * a coroutine that adds the song and then reports the outcome on the strip.
 */
#include "widgets/library/library_collapsed_strip.h"

#include "generated/product_copy.h"
#include "state/library/open_playlist_controller.h"
#include "widgets/library/open_playlist_panel.h"
#include "widgets/style/palette.h"

#include <QPushButton>
#include <QVBoxLayout>

LibraryCollapsedStrip::LibraryCollapsedStrip(OpenPlaylistController &controller, std::function<void()> onExpand,
                                             std::function<void(const QString &gesture)> recordGesture,
                                             QWidget *parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_onExpand(std::move(onExpand))
{
    setObjectName(QStringLiteral("library_curation_library_section"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_tap = new QPushButton(this);
    m_tap->setObjectName(QStringLiteral("library_curation_add_context_collapsed"));
    m_tap->setFlat(true);
    m_tap->setMinimumHeight(44);
    m_tap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_tap, &QPushButton::clicked, this, [this] {
        if (m_onExpand)
            m_onExpand();
    });
    column->addWidget(m_tap);
    column->addStretch(1);
    // Must exist before the first refresh(), which reads its hover state. The second callback is
    // evaluated on demand, so the strip follows a playlist that becomes read-only or whose
    // controller has gone.
    m_dropTarget = new PlaylistDropTarget(
        this, [this](ClipDragData dragged) { return dropOnOpenPlaylist(std::move(dragged)); },
        [this] { return m_controller && m_controller->isMutable(); }, std::move(recordGesture));
    connect(m_dropTarget, &PlaylistDropTarget::hoveringChanged, this, &LibraryCollapsedStrip::refresh);
    connect(&controller, &OpenPlaylistController::changed, this, &LibraryCollapsedStrip::refresh);
    refresh();
}

// Once the controller is gone, the last text and tint simply stay.
void LibraryCollapsedStrip::refresh()
{
    if (!m_controller)
        return;
    const QString text = m_controller->isMutable() ? ProductCopy::libraryCurationCollapsedAdd(m_controller->name())
                                                   : QStringLiteral("Browse your library");
    m_tap->setText(QStringLiteral("≡+  ") + text + QStringLiteral("  ⤢"));
    QColor tint = Palette::accent;
    // Without a hover the alpha is 0, so the accent is fully transparent and the surface behind
    // shows through.
    tint.setAlphaF(m_dropTarget->hovering() ? 0.12 : 0.0);
    m_tap->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0 16px; color: white; "
                                        "background: rgba(%1, %2, %3, %4); border: none; }")
                             .arg(tint.red())
                             .arg(tint.green())
                             .arg(tint.blue())
                             .arg(tint.alpha()));
}

// The dragged data is taken by value so that it lives in the coroutine frame across the wait.
QCoro::Task<> LibraryCollapsedStrip::dropOnOpenPlaylist(ClipDragData dragged)
{
    if (!m_controller)
        co_return;
    QPointer<LibraryCollapsedStrip> self(this);
    auto add = m_controller->add(dragged.clipId);
    const PlaylistEdit edit = co_await std::move(add);
    // The strip may be deleted while the add is under way, for instance when the playlist closes.
    // The add itself is not undone then; only its message is dropped.
    if (self)
        showPlaylistEdit(this, edit);
}
