/*
 * Lets the user change a song's title, artists, rating and tags. The dialog just collects an edit
 * map and leaves the sending to its caller, while the rating row and the tag section write through
 * LibraryStore themselves, with a lambda that sends over the engine link. Neither of those two
 * changes its own picture after a write: they redraw when setFeatures() hands them a new record.
 * Their coroutines copy what they need before the first wait and use only those copies afterwards,
 * as the widget may be gone by then.
 */
#include "widgets/library/clip_curation_editors.h"

#include "kit/fatal_handler.h"
#include "models/library/clip_detail_texts.h"
#include "services/engine_link/websocket_service.h"
#include "state/library/library_store.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/kit/wrap_row.h"
#include "widgets/style/palette.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <stdexcept>

namespace {

const QColor kStarAmber = QColor::fromRgba(0xFFFFC107);

// Turns a link that has gone into an exception, so the send lambdas below need no null check. It
// is called when the lambda runs, not when it is made, and so sees the link as it is at that
// moment.
WebSocketService &linkOf(const QPointer<WebSocketService> &link)
{
    if (!link)
        throw std::runtime_error("WebSocket not connected");
    return *link;
}

// Hides at once and deletes later, for widgets that may still be inside their own click handler.
// Null is accepted because spacers in a layout have no widget.
void retire(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->deleteLater();
}

} // namespace

MetadataEditDialog::MetadataEditDialog(const std::optional<QString> &title, const std::optional<QStringList> &artists,
                                       QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("library_curation_metadata_edit_dialog"));
    setWindowTitle(QStringLiteral("Edit song details"));
    auto *column = new QVBoxLayout(this);
    auto *heading = makePlainLabel(QStringLiteral("Edit song details"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    column->addWidget(heading);
    auto *form = new QFormLayout;
    m_title = new QLineEdit(title.value_or(QString()), this);
    m_title->setObjectName(QStringLiteral("library_curation_metadata_edit_title_field"));
    m_title->setPlaceholderText(QStringLiteral("Song title"));
    // The artists are edited as one line: "A" and "B" show as "A, B". editMap() hands the raw text
    // of both fields to metadataEditMap().
    m_artists = new QLineEdit(artists ? artists->join(QStringLiteral(", ")) : QString(), this);
    m_artists->setObjectName(QStringLiteral("library_curation_metadata_edit_artists_field"));
    m_artists->setPlaceholderText(QStringLiteral("Comma-separated"));
    form->addRow(QStringLiteral("Title"), m_title);
    form->addRow(QStringLiteral("Artists"), m_artists);
    column->addLayout(form);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("library_curation_metadata_edit_cancel"));
    auto *save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("library_curation_metadata_edit_save"));
    // Return belongs to the fields: the buttons never take it as the dialog's default.
    for (QPushButton *button : {cancel, save}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    // The receiver is m_artists, so the connection ends with that field.
    connect(m_title, &QLineEdit::returnPressed, m_artists, [this] { m_artists->setFocus(Qt::TabFocusReason); });
    connect(m_artists, &QLineEdit::returnPressed, this, &QDialog::accept);
    m_title->setFocus(Qt::OtherFocusReason);
}

json::object MetadataEditDialog::editMap() const
{
    return metadataEditMap(m_title->text(), m_artists->text());
}

QCoro::Task<std::optional<json::object>> MetadataEditDialog::ask(QWidget *over, std::optional<QString> title,
                                                                 std::optional<QStringList> artists)
{
    // Parented to the window, not to the widget that asked, so the dialog outlives that widget if
    // the detail is rebuilt while it is open. The QPointer notices when the window takes the
    // dialog with it.
    QPointer<MetadataEditDialog> dialog = new MetadataEditDialog(title, artists, over ? over->window() : nullptr);
    dialog->open();
    // open() returns at once, so the wait for finished is what holds the coroutine until the user
    // has decided. Cancel and Save both end in that signal, with a different result.
    auto closed = qCoro(dialog.data(), &QDialog::finished);
    const int result = co_await std::move(closed);
    std::optional<json::object> answer;
    // The fields are read before deleteLater(), while they still exist. Any result other than
    // Accepted leaves the answer empty.
    if (dialog && result == QDialog::Accepted)
        answer = dialog->editMap();
    if (dialog)
        dialog->deleteLater();
    co_return answer;
}

RatingRow::RatingRow(ClipDetailStores stores, bool editable, QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
    , m_editable(editable)
{
    setObjectName(QStringLiteral("library_curation_clip_detail_rating"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(2);
    m_row->addStretch(1);
}

void RatingRow::setFeatures(const ClipFeatures &features)
{
    m_features = features;
    // A star may be the one being pressed: it goes after its click has been handled.
    while (QLayoutItem *item = m_row->takeAt(0)) {
        retire(item->widget());
        delete item;
    }
    // No rating counts as 0, which leaves all five stars hollow. A rating of 3 fills stars 1 to 3
    // and gives the third the tool tip "Clear rating".
    const std::int64_t current = features.rating.value_or(0);
    for (int n = 1; n <= 5; ++n) {
        const bool filled = n <= current;
        const QString glyph = filled ? QStringLiteral("★") : QStringLiteral("☆");
        const QString style = QStringLiteral("color: %1; font-size: 18px; border: none; background: transparent;")
                                  .arg((filled ? kStarAmber : Palette::muted).name());
        if (m_editable) {
            auto *star = new QToolButton(this);
            star->setObjectName(QStringLiteral("library_curation_rating_star_") + QString::number(n));
            star->setText(glyph);
            star->setStyleSheet(style);
            star->setAutoRaise(true);
            star->setCursor(Qt::PointingHandCursor);
            star->setToolTip(n == current ? QStringLiteral("Clear rating")
                                          : QStringLiteral("Rate ") + QString::number(n));
            connect(star, &QToolButton::clicked, this, [this, n] { fireAndForget(rate(n), QStringLiteral("rating")); });
            m_row->addWidget(star);
        } else {
            auto *star = makePlainLabel(glyph, this);
            star->setObjectName(QStringLiteral("library_curation_rating_star_") + QString::number(n));
            star->setStyleSheet(style);
            m_row->addWidget(star);
        }
    }
    m_row->addStretch(1);
}

// Pressing the star of the current rating sends no rating, which clears it; any other star sends
// its number. With a rating of 3, star 3 clears and star 4 sends 4. An unrated song counts as 0,
// so no star from 1 to 5 can match it.
QCoro::Task<> RatingRow::rate(int stars)
{
    if (!m_features || !m_stores.library)
        co_return;
    // The layer is looked up from this widget now, because after the wait there may be no widget
    // to start from.
    QPointer<OverlayLayer> layer = detailLayerOf(this);
    QPointer<LibraryStore> library = m_stores.library;
    const QString clipId = m_features->clipId;
    const std::optional<std::int64_t> rating = m_features->rating.value_or(0) == stars
                                                   ? std::nullopt
                                                   : std::optional<std::int64_t>(stars);
    auto link = m_stores.link;
    auto write = library->setClipRating(clipId, rating, [link](QString id, json::value value) {
        return linkOf(link).sendSetClipRating(std::move(id), std::move(value));
    });
    const bool applied = co_await std::move(write);
    if (!applied)
        surfaceFailure(layer, QStringLiteral("library_curation_rating_failed_snackbar"),
                       curationFailureText(library, QStringLiteral("save that rating")));
}

TagChip::TagChip(const QString &tag, std::function<void()> onRemove, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("library_curation_tag_chip_") + tag);
    // The class name in the selector keeps the border to the chip itself; a bare rule would be
    // inherited by the label and the button inside.
    setStyleSheet(QStringLiteral("TagChip { border: 1px solid %1; border-radius: 11px; }").arg(Palette::muted.name()));
    auto *row = new QHBoxLayout(this);
    // The right margin shrinks from 8 to 2 when the close button takes that side.
    row->setContentsMargins(8, 2, onRemove ? 2 : 8, 2);
    row->setSpacing(2);
    auto *text = makePlainLabel(tag, this);
    text->setStyleSheet(QStringLiteral("color: white; font-size: 12px;"));
    row->addWidget(text);
    if (onRemove) {
        auto *remove = new QToolButton(this);
        remove->setObjectName(QStringLiteral("library_curation_tag_remove_") + tag);
        remove->setText(QStringLiteral("✕"));
        remove->setAutoRaise(true);
        remove->setStyleSheet(QStringLiteral("color: %1; font-size: 10px; border: none;").arg(Palette::muted.name()));
        connect(remove, &QToolButton::clicked, this, [onRemove] { runGuarded(onRemove, "tag remove"); });
        row->addWidget(remove);
    }
}

TagSection::TagSection(ClipDetailStores stores, bool editable, QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
    , m_editable(editable)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_chips = new QWidget(this);
    m_chips->setObjectName(QStringLiteral("library_curation_clip_detail_tags"));
    m_wrap = new WrapRow(m_chips, 6, 6);
    column->addWidget(m_chips);
    if (m_editable) {
        // The field exists just for editable sections, so m_field doubles as the test for one in
        // the methods below. It lives in the same wrapping row as the chips.
        m_field = new QLineEdit(m_chips);
        m_field->setObjectName(QStringLiteral("library_curation_tag_add_field"));
        m_field->setPlaceholderText(QStringLiteral("Add a tag"));
        m_field->setFixedWidth(110);
        connect(m_field, &QLineEdit::returnPressed, this, [this] { submitTag(m_field->text()); });
        m_wrap->addWidget(m_field);
    }
}

void TagSection::setFeatures(const ClipFeatures &features)
{
    m_features = features;
    refreshChips();
}

void TagSection::refreshChips()
{
    // Runs from the back so that taking an item out doesn't shift the ones still to visit. The
    // field is passed over and never deleted, which keeps its text and focus through a refresh.
    for (int i = m_wrap->count() - 1; i >= 0; --i) {
        QLayoutItem *item = m_wrap->itemAt(i);
        if (item->widget() == m_field)
            continue;
        QLayoutItem *taken = m_wrap->takeAt(i);
        retire(taken->widget());
        delete taken;
    }
    // Taken out of the row here and added again after the chips, so it ends up last however many
    // tags there are.
    if (m_field)
        m_wrap->removeWidget(m_field);
    const QStringList tags = m_features ? m_features->tags : QStringList();
    // An editable section without tags shows its empty field instead of this note.
    if (!m_editable && tags.isEmpty()) {
        auto *none = makePlainLabel(QStringLiteral("No tags"), m_chips);
        none->setStyleSheet(QStringLiteral("color: %1; font-style: italic;").arg(Palette::muted.name()));
        m_wrap->addWidget(none);
    }
    for (const QString &tag : tags) {
        std::function<void()> remove;
        if (m_editable)
            remove = [this, tag] { removeTag(tag); };
        m_wrap->addWidget(new TagChip(tag, std::move(remove), m_chips));
    }
    if (m_field)
        m_wrap->addWidget(m_field);
    m_chips->updateGeometry();
}

// Adds the trimmed text unless it is blank or already a tag. The comparison minds case, so "Rock"
// can stand beside "rock". The field is cleared and keeps the focus in each case, ready for the
// next tag.
void TagSection::submitTag(const QString &text)
{
    const QString tag = text.trimmed();
    if (m_features && !tag.isEmpty() && !m_features->tags.contains(tag, Qt::CaseSensitive))
        fireAndForget(writeTags(m_features->tags + QStringList{tag}), QStringLiteral("tags"));
    if (m_field) {
        m_field->clear();
        m_field->setFocus(Qt::OtherFocusReason);
    }
}

void TagSection::removeTag(const QString &tag)
{
    if (!m_features)
        return;
    QStringList kept = m_features->tags;
    // Takes out every exact match, so a tag listed twice goes completely.
    kept.removeAll(tag);
    fireAndForget(writeTags(kept), QStringLiteral("tags"));
}

// Sends the complete list, which replaces the old one, and not a single addition or removal. An
// empty list is a valid write: it is what removing the last tag sends.
QCoro::Task<> TagSection::writeTags(QStringList tags)
{
    if (!m_features || !m_stores.library)
        co_return;
    QPointer<OverlayLayer> layer = detailLayerOf(this);
    QPointer<LibraryStore> library = m_stores.library;
    auto link = m_stores.link;
    auto write = library->setClipTags(m_features->clipId, std::move(tags), [link](QString id, QStringList list) {
        return linkOf(link).sendSetClipTags(std::move(id), std::move(list));
    });
    const bool applied = co_await std::move(write);
    if (!applied)
        surfaceFailure(layer, QStringLiteral("library_curation_tags_failed_snackbar"),
                       curationFailureText(library, QStringLiteral("save those tags")));
}
