/*
 * Draws the picker's alternatives in a panel at the left edge, over a dimming scrim that covers
 * the piano roll. The hook at the end turns a picker state into inputs and callbacks, then creates
 * the panel or refills the one already up; a refill throws the old contents away and builds new
 * ones. User actions go back out through the callbacks. Escape, a press on the scrim, the two
 * closing buttons and a fling share one close request, and the widget goes away when the hook
 * receives a state without a target. An event filter on the contents watches for the fling.
 */
#include "widgets/alternatives_panel/alternatives_panel.h"

#include "generated/product_copy.h"
#include "state/mix/inspector_text.h"
#include "widgets/roll/piano_roll.h"
#include "widgets/song_panel/song_panel_header.h"
#include "widgets/style/palette.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Plain text format keeps markup characters in titles or error messages literal instead of letting
// QLabel guess rich text. The object name is set only for a non-empty key.
QLabel *label(const QString &text, const QString &style, QWidget *parent, const QString &key = {})
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(style);
    if (!key.isEmpty())
        l->setObjectName(key);
    return l;
}

const QString kFooterButton = QStringLiteral("QPushButton { color: white; background: transparent; border: 1px solid #555; "
                                             "border-radius: 6px; padding: 4px 12px; }");

// Qt style sheets take alpha on a 0 to 255 scale, so the percentage is converted with integer
// division: 18 becomes 4590 / 100 = 45, and 60 becomes 153.
QString accent(int alphaPercent)
{
    const QColor c = Palette::accent;
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alphaPercent * 255 / 100);
}

/// One line of text cut with an ellipsis at whatever width it is given.
class ElidingLabel : public QLabel
{
public:
    using QLabel::QLabel;
    // A zero minimum width lets a layout squeeze the label below its text width; QLabel's own
    // minimum would push the row wider instead. The height keeps QLabel's value.
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // The cut is worked out from the current width on each paint, so text() keeps the full string
    // and a wider label shows more of it again.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

/// Wrapped text of at most `lines` lines, the last one cut with an ellipsis when more would follow.
class ClampedLabel : public QLabel
{
public:
    // Word wrap has to be on for QLabel::heightForWidth to count wrapped lines. The Ignored
    // horizontal policy stops a long text from asking for more width than the row has.
    ClampedLabel(const QString &text, int lines, QWidget *parent)
        : QLabel(text, parent)
        , m_lines(lines)
    {
        setWordWrap(true);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // The wrapped height, capped at the allowed lines. With a line spacing of 15 and two lines, a
    // text that wraps to 60 gets 30, while a single line of 15 stays 15.
    [[nodiscard]] int heightForWidth(int width) const override
    {
        return std::min(QLabel::heightForWidth(width), fontMetrics().lineSpacing() * m_lines);
    }
    [[nodiscard]] QSize sizeHint() const override { return {0, heightForWidth(width())}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }

protected:
    // Lays the text out again by hand because QLabel cannot put an ellipsis on wrapped text. Lines
    // advance by the font's line spacing, the same unit heightForWidth uses, so the painted lines
    // fit the height asked for.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        const QFontMetrics metrics = fontMetrics();
        QTextLayout layout(text(), font());
        layout.beginLayout();
        int y = 0;
        for (int line = 0; line < m_lines; ++line) {
            QTextLine textLine = layout.createLine();
            // The layout has run out of text before reaching the line limit.
            if (!textLine.isValid())
                break;
            textLine.setLineWidth(area.width());
            const bool last = line == m_lines - 1;
            const QString rest = text().mid(textLine.textStart());
            // On the last allowed line, text that goes on beyond it is cut. With two lines and 50
            // characters, if the second line starts at 20 and holds 18, then 38 < 50 and
            // everything from 20 on is elided to the width; a text of exactly 38 characters is
            // drawn whole.
            if (last && textLine.textStart() + textLine.textLength() < text().size()) {
                painter.drawText(QPoint(area.left(), area.top() + y + metrics.ascent()),
                                 metrics.elidedText(rest, Qt::ElideRight, area.width()));
                break;
            }
            painter.drawText(QPoint(area.left(), area.top() + y + metrics.ascent()),
                             text().mid(textLine.textStart(), textLine.textLength()));
            y += metrics.lineSpacing();
        }
        layout.endLayout();
    }

private:
    int m_lines;
};

/// A row that reports a tap unless it is inert; its buttons take their own clicks.
class AlternativeRow : public QFrame
{
public:
    // An inert row still takes its presses and releases but drops the tap. An empty onTap is
    // allowed.
    AlternativeRow(bool inert, std::function<void()> onTap, QWidget *parent)
        : QFrame(parent)
        , m_inert(inert)
        , m_onTap(std::move(onTap))
    {}

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        // A drag across the row is the panel's gesture, not a pick.
        const QPoint moved = event->position().toPoint() - m_pressedAt;
        // A tap must end inside the row and stay under the platform's drag distance, added over
        // both axes. With a distance of 10, moving 6 across and 3 down (9) is a tap, and 7 across
        // and 3 down (10) is not. A release that closes the panel as a fling is swallowed by the
        // panel's event filter before it gets here.
        if (!m_inert && m_onTap && rect().contains(event->position().toPoint())
            && moved.manhattanLength() < QApplication::startDragDistance())
            m_onTap();
    }
    // Accepting the press keeps it from travelling on to the parent widgets, and the recorded
    // point is what the release is measured against.
    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        m_pressedAt = event->position().toPoint();
    }

private:
    bool m_inert;
    QPoint m_pressedAt;
    std::function<void()> m_onTap;
};

} // namespace

// The widget itself is the scrim, and m_panel is the visible column inside it. The panel's layout
// must exist before rebuild(), which adds the contents to it. An owner is optional; with one, the
// scrim takes its size and follows its resizes through the event filter.
AlternativesPanel::AlternativesPanel(AlternativesPanelInputs inputs, AlbumArtService *albumArt,
                                     const RollPictureSource *pictures, QWidget *owner)
    : QWidget(owner)
    , m_inputs(std::move(inputs))
    , m_albumArt(albumArt)
    , m_pictures(pictures)
{
    setObjectName(QStringLiteral("alternatives_panel_scrim"));
    // Key presses go to the focused widget, so the scrim must accept focus for Escape to work.
    setFocusPolicy(Qt::StrongFocus);
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("alternatives_panel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(QStringLiteral("#alternatives_panel { background: #1E1E1E; border-right: 1px solid #333; }"));
    m_panel->installEventFilter(this);
    auto *column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 0, 0, 0);
    if (owner) {
        setGeometry(owner->rect());
        owner->installEventFilter(this);
    }
    rebuild();
}

// Replaces the data and the callbacks together. Because the list is built anew, its scroll
// position starts over.
void AlternativesPanel::setInputs(AlternativesPanelInputs inputs)
{
    m_inputs = std::move(inputs);
    rebuild();
}

// Only passes the request on and hides nothing itself. The widget stays up until whoever set
// onClose takes it down.
void AlternativesPanel::close()
{
    if (m_inputs.onClose)
        m_inputs.onClose();
}

// Builds the whole contents from m_inputs under one new widget, so a refill has a single object to
// discard. Title, header or subtitle, error band, list or message, and footer are added from top
// to bottom.
void AlternativesPanel::rebuild()
{
    // A control of the old contents may be the one reporting right now.
    if (m_content) {
        // Deletion waits for the event loop, so the old contents share the layout with the new for
        // a while. Hidden, they take no space and are not seen.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(m_panel);
    m_panel->layout()->addWidget(m_content);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    // Any kind other than "vocal" gets the instrumental wording.
    const bool vocal = m_inputs.target.kind == u"vocal";

    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(label(vocal ? QStringLiteral("Vocal alternatives") : QStringLiteral("Instrumental alternatives"),
                              QStringLiteral("color: white; font-size: 16px; font-weight: 600;"), m_content,
                              QStringLiteral("alternatives_panel_title")),
                        1);
    // The loading mark does not depend on the list: when items are present during a load, they
    // stay visible below it.
    if (m_inputs.loading)
        titleRow->addWidget(label(QStringLiteral("◌"), QStringLiteral("color: #B0B0B0; font-size: 14px;"), m_content,
                                  QStringLiteral("alternatives_panel_spinner")));
    auto *close = new QToolButton(m_content);
    close->setObjectName(QStringLiteral("alternatives_panel_close"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("Close"));
    close->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; font-size: 14px; }"));
    connect(close, &QToolButton::clicked, this, [this] { this->close(); });
    titleRow->addWidget(close);
    column->addLayout(titleRow);

    // Without a song header the target is named by its segment and part indexes, with its label,
    // if there is one, on a second line.
    if (m_inputs.header) {
        auto *header = new SongPanelHeader(*m_inputs.header, SongPanelArtSource{m_albumArt, m_pictures}, nullptr,
                                           m_content);
        header->setObjectName(QStringLiteral("alternatives_panel_song_header"));
        column->addWidget(header);
    } else {
        const QString part = QString::number(m_inputs.target.compsegIndex);
        QString subtitle = ProductCopy::alternativesPanelTargetWithMash(
            QString::number(m_inputs.target.segmentrefIndex), part);
        if (!m_inputs.target.label.isEmpty())
            subtitle += QLatin1Char('\n') + m_inputs.target.label;
        column->addWidget(label(subtitle, QStringLiteral("color: #B0B0B0; font-size: 12px;"), m_content,
                                QStringLiteral("alternatives_panel_subtitle")));
    }

    // The error band comes on top of whatever follows, so items that are present remain listed and
    // can still be picked.
    if (m_inputs.errorText) {
        auto *band = new QFrame(m_content);
        band->setObjectName(QStringLiteral("alternatives_panel_error"));
        band->setStyleSheet(QStringLiteral("#alternatives_panel_error { background: rgba(176, 0, 32, 60); "
                                           "border-radius: 6px; }"));
        auto *b = new QHBoxLayout(band);
        b->addWidget(label(QStringLiteral("⚠"), QStringLiteral("color: orange;"), band));
        auto *text = label(*m_inputs.errorText, QStringLiteral("color: white; font-size: 12px;"), band,
                           QStringLiteral("alternatives_panel_error_text"));
        text->setWordWrap(true);
        b->addWidget(text, 1);
        column->addWidget(band);
    }

    // With no items, loading takes precedence over the other messages. After an error the message
    // stays blank, because the band above already tells what happened and "No alternatives" would
    // be misleading.
    if (m_inputs.items.empty()) {
        QString text;
        if (m_inputs.loading)
            text = QStringLiteral("Searching for alternatives…");
        else if (!m_inputs.errorText)
            text = vocal ? QStringLiteral("No alternatives for this vocal.")
                         : QStringLiteral("No alternatives for this instrumental.");
        auto *empty = label(text, QStringLiteral("color: #B0B0B0; font-size: 13px;"), m_content,
                            m_inputs.loading ? QStringLiteral("alternatives_panel_loading")
                                             : QStringLiteral("alternatives_panel_empty"));
        empty->setWordWrap(true);
        column->addWidget(empty);
        column->addStretch(1);
    } else {
        auto *scroll = new QScrollArea(m_content);
        scroll->setObjectName(QStringLiteral("alternatives_panel_list"));
        // The list follows the viewport's width, which is what makes titles elide and previews
        // wrap instead of running off to the side.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        auto *list = new QWidget(scroll);
        // A rule without a selector also reaches the child widgets. The rows still get their
        // backgrounds because their own style sheets take precedence.
        list->setStyleSheet(QStringLiteral("background: transparent;"));
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(6);
        for (const AlternativeItem &item : m_inputs.items)
            rows->addWidget(row(item, list));
        // The stretch takes up spare height, so a short list stays at the top with its rows at
        // their natural height.
        rows->addStretch(1);
        scroll->setWidget(list);
        column->addWidget(scroll, 1);
    }

    auto *footer = new QHBoxLayout;
    footer->addStretch(1);
    if (m_inputs.errorText) {
        auto *retry = new QPushButton(QStringLiteral("Try again"), m_content);
        retry->setObjectName(QStringLiteral("alternatives_panel_retry"));
        retry->setStyleSheet(kFooterButton);
        // The callback is looked up in m_inputs at the time of the click, so an unset one does
        // nothing.
        connect(retry, &QPushButton::clicked, this, [this] {
            if (m_inputs.onRetry)
                m_inputs.onRetry();
        });
        footer->addWidget(retry);
    }
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), m_content);
    cancel->setObjectName(QStringLiteral("alternatives_panel_cancel"));
    cancel->setStyleSheet(kFooterButton);
    connect(cancel, &QPushButton::clicked, this, [this] { this->close(); });
    footer->addWidget(cancel);
    column->addLayout(footer);
    // A fling may start on any of the contents.
    m_content->installEventFilter(this);
    // Buttons and rows accept their own presses, which therefore would not reach the panel;
    // filtering each widget lets a drag be followed from wherever it starts. This must come after
    // the last control is added, since findChildren sees just the widgets that exist now.
    for (QWidget *child : m_content->findChildren<QWidget *>())
        child->installEventFilter(this);
    // A child added to a parent that is already on screen stays hidden until shown, which is the
    // case on a refill.
    m_content->show();
}

// Builds one row. Object names start with the item's rank counted from zero, so ranks must differ
// within a list for the names and the style rules that use them to stay distinct.
QWidget *AlternativesPanel::row(const AlternativeItem &item, QWidget *parent)
{
    const QString key = QStringLiteral("alternative_row_%1").arg(item.rank);
    const bool inert = item.disabled || item.rejected;
    auto *r = new AlternativeRow(
        inert,
        [this, item] {
            // The item is captured by value, so a tap reports the alternative this row was built
            // from even though m_inputs may have changed since.
            if (m_inputs.onSelect)
                m_inputs.onSelect(item);
        },
        parent);
    r->setObjectName(key);
    // The rule names the row's id, so its border and background do not spread to the labels
    // inside.
    r->setStyleSheet(item.nextBestSameSong
                         ? QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
                               .arg(key, accent(18), accent(60))
                         : QStringLiteral("#%1 { background: #262626; border: 1px solid #333; border-radius: 8px; }")
                               .arg(key));
    if (inert) {
        // The effect fades the row together with its children, buttons included, and belongs to
        // the row once set.
        auto *faded = new QGraphicsOpacityEffect(r);
        faded->setOpacity(0.5);
        r->setGraphicsEffect(faded);
    }
    // At half opacity the grey of secondary text would fade below reading; white fades to a readable grey.
    const QString secondary = inert ? QStringLiteral("white") : Palette::muted.name();
    auto *column = new QVBoxLayout(r);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(3);
    auto *first = new QHBoxLayout;
    // Shown counting from one: the row named alternative_row_0 reads as rank 1.
    first->addWidget(label(ProductCopy::alternativesPanelRank(QString::number(item.rank + 1)),
                           QStringLiteral("color: %1; font-size: 12px; border: none; background: transparent;").arg(secondary),
                           r, key + QStringLiteral("_rank")));
    auto *title = new ElidingLabel(item.title, r);
    title->setObjectName(key + QStringLiteral("_title"));
    title->setStyleSheet(QStringLiteral("color: white; font-size: 13px; border: none; background: transparent;%1")
                             .arg(item.nextBestSameSong ? QStringLiteral(" font-weight: 700;") : QString()));
    // With its size hint ignored and the row's stretch given to it, the title takes the width left
    // by rank, score and button, and is the part that shrinks when space is short.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    first->addWidget(title, 1);
    // Two decimals, so 0.876 reads 0.88.
    first->addWidget(label(QString::number(item.score, 'f', 2),
                           QStringLiteral("color: %1; font-size: 11px; background: %2; border: none; "
                                          "border-radius: 6px; padding: 1px 6px;")
                               .arg(secondary, inert ? QStringLiteral("#2A2A2A") : QStringLiteral("#333")),
                           r, key + QStringLiteral("_score")));
    // At most one button appears: Restore on a rejected row, Reject on one that is not, and none
    // when the matching callback is empty. A disabled row can still be rejected, because inertness
    // blocks the row's tap and not its buttons.
    if (item.rejected && item.restore) {
        auto *restore = new QPushButton(QStringLiteral("Restore"), r);
        restore->setObjectName(key + QStringLiteral("_restore"));
        restore->setFlat(true);
        restore->setStyleSheet(QStringLiteral("color: white; border: none; font-size: 12px;"));
        // The action is copied out of the item, which is a reference into m_inputs that a refill
        // replaces.
        connect(restore, &QPushButton::clicked, this, [action = item.restore] { action(); });
        first->addWidget(restore);
    } else if (!item.rejected && item.reject) {
        auto *reject = new QToolButton(r);
        reject->setObjectName(key + QStringLiteral("_reject"));
        reject->setText(QStringLiteral("⊘"));
        reject->setToolTip(QStringLiteral("Reject"));
        reject->setStyleSheet(QStringLiteral("QToolButton { color: #B0B0B0; border: none; }"));
        connect(reject, &QToolButton::clicked, this, [action = item.reject] { action(); });
        first->addWidget(reject);
    }
    column->addLayout(first);
    auto *preview = new ClampedLabel(item.label, 2, r);
    preview->setObjectName(key + QStringLiteral("_preview"));
    preview->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px; border: none; background: transparent;").arg(secondary));
    column->addWidget(preview);
    // A row that is rejected but not disabled shows no reason, even if the item carries one.
    if (item.disabled && item.disabledReason) {
        column->addWidget(label(*item.disabledReason,
                                QStringLiteral("color: %1; font-size: 11px; font-style: italic; border: none; "
                                               "background: transparent;")
                                    .arg(secondary),
                                r, key + QStringLiteral("_disabled_reason")));
    }
    // The full title stays readable here when the label has cut it.
    title->setToolTip(item.title);
    return r;
}

void AlternativesPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    // Other keys are left unaccepted so that they pass on to the parent.
    event->ignore();
}

// The press is accepted in either case, which keeps it from reaching the owner underneath. With a
// panel 300 wide, a press at x = 500 closes.
void AlternativesPanel::mousePressEvent(QMouseEvent *event)
{
    // Only the scrim gets here: the panel keeps its own presses.
    event->accept();
    if (!m_panel->geometry().contains(event->position().toPoint()))
        close();
}

// Serves two kinds of watched objects: the owner, for its resizes, and the panel with everything
// inside it, for drags. A true result swallows the event.
bool AlternativesPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        // Returning false lets the owner handle its own resize as usual.
        return false;
    }
    auto *widget = qobject_cast<QWidget *>(watched);
    const bool inPanel = widget && (widget == m_panel || m_panel->isAncestorOf(widget));
    if (!inPanel)
        return QWidget::eventFilter(watched, event);
    // The panel's own presses stop here; its controls' presses go on to them, seen on the way.
    const bool own = widget == m_panel;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A press starts a fresh drag and drops leftovers of an earlier one. Global x is stored
        // because samples may come through different widgets, whose local coordinates do not
        // compare.
        m_drag = {{static_cast<std::int64_t>(mouse->timestamp()), mouse->globalPosition().x()}};
        return own;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Moves without a recorded press, such as hovering, are not part of a drag.
        if (!m_drag.empty())
            m_drag.push_back({static_cast<std::int64_t>(mouse->timestamp()), mouse->globalPosition().x()});
        return own;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A release that a child does not accept travels up through its parents, which are
        // filtered too. The first visit has emptied the samples, so the later ones fall through
        // here and the row still gets its tap.
        if (m_drag.empty())
            return own;
        // The release point counts as the last sample, so the velocity covers the drag up to its
        // end.
        m_drag.push_back({static_cast<std::int64_t>(mouse->timestamp()), mouse->globalPosition().x()});
        const double velocity = dragVelocity(m_drag);
        m_drag.clear();
        if (flingCloses(velocity)) {
            close();
            // Swallowing the release keeps the button or row under the pointer from treating the
            // fling as a click.
            return true;
        }
        return own;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void AlternativesPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Black at 64 of 255, about a quarter opaque, leaves the roll visible through the scrim.
    painter.fillRect(rect(), QColor(0, 0, 0, 64));
}

void AlternativesPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placePanel();
}

// Focus is taken at the first show only, so hiding and showing the panel again does not pull it
// away from another widget.
void AlternativesPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placePanel();
    if (!m_focused) {
        m_focused = true;
        setFocus(Qt::OtherFocusReason);
    }
}

// The panel sits in no layout, so it is placed by hand on show and resize. The width derives from
// the whole window but is capped at the scrim: if 360 is wanted and the scrim is 320 wide, the
// panel gets 320.
void AlternativesPanel::placePanel()
{
    const int windowWidth = window() ? window()->width() : width();
    m_panel->setGeometry(0, 0, std::min(alternativesPanelWidth(windowWidth), width()), height());
}

// Returns a function to be called with each new picker state. It asks for the roll at every call,
// and a missing roll or target means there is nothing to show.
std::function<void(const RollPickerState &)> alternativesPanelHook(std::function<PianoRoll *()> roll,
                                                                   const MixStore *mix, AlbumArtService *albumArt,
                                                                   const RollPictureSource *pictures)
{
    // Held through a shared pointer so that copies of the returned function act on the same panel.
    // The QPointer inside turns null if the panel is destroyed along with its owner.
    auto panel = std::make_shared<QPointer<AlternativesPanel>>();
    return [roll = std::move(roll), mix, albumArt, pictures, panel](const RollPickerState &state) {
        PianoRoll *owner = roll ? roll() : nullptr;
        if (!owner || !state.target) {
            // Closing comes from the panel's own controls: it goes once they are done.
            if (*panel) {
                (*panel)->hide();
                (*panel)->deleteLater();
            }
            *panel = nullptr;
            return;
        }
        // The callbacks hold this guarded pointer instead of a raw one, so a call after the roll
        // is gone does nothing.
        QPointer<PianoRoll> guard(owner);
        AlternativesPanelInputs inputs;
        // Without a clip id the header stays unset, and the panel falls back to its text subtitle.
        if (state.clipId && !state.clipId->isEmpty())
            inputs.header = songPanelHeaderForClip(mix, *state.clipId, state.target->compsegIndex,
                                                   inspectorKindLabel(RollObjectKind::VocalRect, state.lane.toStdString()));
        inputs.target = *state.target;
        inputs.items = state.items;
        inputs.loading = state.loading;
        inputs.errorText = state.error;
        inputs.onClose = [guard] {
            if (guard)
                guard->closePicker();
        };
        inputs.onRetry = [guard] {
            if (guard)
                guard->refreshPicker();
        };
        inputs.onSelect = [guard](const AlternativeItem &item) {
            if (guard)
                guard->pickAlternative(item);
        };
        // A panel already up is refilled in place, which keeps its focus and position and avoids
        // stacking a second one.
        if (*panel) {
            (*panel)->setInputs(std::move(inputs));
            return;
        }
        *panel = new AlternativesPanel(std::move(inputs), albumArt, pictures, owner);
        (*panel)->setGeometry(owner->rect());
        (*panel)->show();
        (*panel)->raise();
    };
}
