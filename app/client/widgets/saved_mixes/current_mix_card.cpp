/*
 * Shows the open mix as a card with two stacked pages, a checking line and a body. The constructor
 * builds every widget once; later changes go through rebuild, which copies the current inputs into
 * those widgets. setInputs replaces the inputs as a whole, while whether the theme editor is open
 * belongs to the card and outlives them. Click handlers look up their callbacks in the inputs at
 * the moment of the click, so new inputs need no reconnecting. The new-mix button moves between
 * two grid cells as the card's width changes.
 */
#include "widgets/saved_mixes/current_mix_card.h"

#include "generated/product_copy.h"
#include "widgets/kit/plain_text.h"
#include "widgets/kit/wrap_row.h"
#include "widgets/mix_launcher/new_mix_button.h"
#include "widgets/style/overflow_tap_target.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kCardGrey = QStringLiteral("color: #B0B0B0;");

/// The name and its chevron as one button: a press and release inside it, or Space or Enter.
class TapArea : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

signals:
    void tapped();

protected:
    // QWidget ignores a press by default, which would pass it and the matching release to the
    // parent. Accepting it makes this widget receive the release, even one outside its bounds.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Dragging out before letting go cancels the tap, because the release position must still
        // lie inside the widget.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            emit tapped();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            emit tapped();
            return;
        }
        // The base class ignores keys it has no use for, so they travel on to the parent.
        QWidget::keyPressEvent(event);
    }
};

/// Puts `view` (when there is one) into a box named `key`.
QWidget *boxFor(QWidget *view, const QString &key, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(key);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    // Adding the view to the layout reparents it to the box, so it is then destroyed with the
    // card. Without a view the box is hidden, and a hidden widget takes neither room nor spacing
    // in the body's column.
    if (view)
        column->addWidget(view);
    else
        box->hide();
    return box;
}

} // namespace

CurrentMixCard::CurrentMixCard(CurrentMixCardViews views, Clock &clock, NewMixAttention *attention, QWidget *parent)
    : QWidget(parent)
    , m_views(views)
{
    setObjectName(QStringLiteral("current-mix-card"));
    // A QWidget subclass does not paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground);
    // The sheet cascades to the children. The id selector keeps the dark rounded background on the
    // card itself, and a label or chip with its own sheet overrides only the properties it names.
    setStyleSheet(
        QStringLiteral("#current-mix-card { background: #1E1E1E; border-radius: 12px; } "
                       "QLabel { color: white; } "
                       "QToolButton, QPushButton { background: #2A2A2A; color: white; border: 1px solid #444; "
                       "border-radius: 10px; padding: 3px 8px; }"));
    m_tapTargets = new OverflowTapTargetHost(this);
    m_stack = new QStackedLayout(this);

    auto *checking = new QWidget(this);
    checking->setObjectName(QStringLiteral("cmc-checking"));
    auto *checkingRow = new QHBoxLayout(checking);
    checkingRow->setContentsMargins(16, 16, 16, 16);
    QLabel *spinner = makePlainLabel(QStringLiteral("◌"), checking);
    spinner->setStyleSheet(kCardGrey);
    m_checkingLabel = makePlainLabel(QString(), checking);
    m_checkingLabel->setObjectName(QStringLiteral("cmc-checking-label"));
    m_checkingLabel->setStyleSheet(kCardGrey);
    checkingRow->addWidget(spinner);
    checkingRow->addWidget(m_checkingLabel, 1);
    // The order of insertion matters: rebuild picks the pages by number, this one as 0 and the
    // body as 1.
    m_stack->addWidget(checking);

    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("cmc-body"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);

    // The name row.
    auto *area = new TapArea(body);
    m_switcherArea = area;
    area->setObjectName(QStringLiteral("cmc-open-switcher"));
    area->setCursor(Qt::PointingHandCursor);
    area->setFocusPolicy(Qt::TabFocus);
    area->setAccessibleDescription(QStringLiteral("Open mix switcher"));
    auto *nameRow = new QHBoxLayout(area);
    nameRow->setContentsMargins(0, 0, 0, 0);
    // The name takes the width left over: a long word must not widen the card past the space it has.
    nameRow->setSizeConstraint(QLayout::SetNoConstraint);
    // With Ignored the name's size hint has no say in the width; the area gets what the grid's
    // stretching column 0 leaves beside the button.
    area->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_name = makePlainLabel(QString(), area);
    m_name->setObjectName(QStringLiteral("cmc-name"));
    m_name->setWordWrap(true);
    QFont nameFont = m_name->font();
    nameFont.setPointSizeF(20);
    nameFont.setWeight(QFont::DemiBold);
    m_name->setFont(nameFont);
    // The name wraps, but only to two lines' height; text beyond that is cut off.
    m_name->setMaximumHeight(QFontMetrics(nameFont).lineSpacing() * 2);
    QLabel *chevron = makePlainLabel(QStringLiteral("↕"), area);
    chevron->setStyleSheet(kCardGrey);
    nameRow->addWidget(m_name, 1);
    nameRow->addWidget(chevron, 0, Qt::AlignVCenter);
    connect(area, &TapArea::tapped, this, [this] {
        if (m_inputs.recordTutorialGesture)
            m_inputs.recordTutorialGesture(QStringLiteral("mix_switcher_open"));
        if (m_inputs.onOpenSwitcher)
            m_inputs.onOpenSwitcher();
    });

    // The button's callback holds a guarded pointer instead of this, so a start that outlives the
    // card finds null rather than a dangling pointer.
    QPointer<CurrentMixCard> self(this);
    m_newMix = new NewMixButton([self] { return startNewMix(self); }, attention, clock, body);
    m_newMix->setObjectName(QStringLiteral("cmc-new-mix"));
    m_newMix->setFocusPolicy(Qt::TabFocus);
    m_nameGrid = new QGridLayout;
    m_nameGrid->setContentsMargins(0, 0, 0, 0);
    m_nameGrid->addWidget(m_switcherArea, 0, 0);
    // This cell must agree with the initial m_newMixBelow of false, or placeNewMixButton would
    // take the button to be placed already.
    m_nameGrid->addWidget(m_newMix, 0, 1, Qt::AlignVCenter);
    m_nameGrid->setColumnStretch(0, 1);
    column->addLayout(m_nameGrid);

    // The facts.
    auto *facts = new QWidget(body);
    auto *flow = new WrapRow(facts);
    m_duration = makePlainLabel(QString(), facts);
    m_duration->setObjectName(QStringLiteral("cmc-duration"));
    m_duration->setStyleSheet(kCardGrey);
    m_length = makePlainLabel(QString(), facts);
    m_length->setObjectName(QStringLiteral("cmc-length"));
    m_length->setStyleSheet(kCardGrey);
    m_themeChip = new QToolButton(facts);
    m_themeChip->setObjectName(QStringLiteral("cmc-theme"));
    m_themeChip->setFocusPolicy(Qt::TabFocus);
    m_themeChip->setCursor(Qt::PointingHandCursor);
    connect(m_themeChip, &QToolButton::clicked, this, [this] {
        if (m_inputs.recordTutorialGesture)
            m_inputs.recordTutorialGesture(QStringLiteral("theme_open"));
        toggleEditor();
    });
    m_openLiveMix = new QPushButton(QStringLiteral("♪ Open Live Mix"), facts);
    m_openLiveMix->setObjectName(QStringLiteral("cmc-open-live-mix"));
    m_openLiveMix->setFocusPolicy(Qt::TabFocus);
    connect(m_openLiveMix, &QPushButton::clicked, this, [this] {
        if (m_inputs.onOpenLiveMix)
            m_inputs.onOpenLiveMix();
    });
    flow->addWidget(m_duration);
    flow->addWidget(m_length);
    flow->addWidget(m_themeChip);
    flow->addWidget(m_openLiveMix);
    column->addWidget(facts);

    column->addWidget(boxFor(m_views.generationNotice, QStringLiteral("cmc-generation-notice"), body));
    m_editorBox = boxFor(m_views.themeEditor, QStringLiteral("cmc-theme-editor"), body);
    column->addWidget(m_editorBox);
    column->addWidget(boxFor(m_views.sourceCard, QStringLiteral("cmc-mix-source"), body));
    m_stack->addWidget(body);

    attachOverflowTapTarget(m_themeChip);
    // Comes last because rebuild uses the widgets made above. With the default inputs the status
    // is unknown, so the card starts on the checking page.
    rebuild();
}

void CurrentMixCard::setInputs(CurrentMixCardInputs inputs)
{
    m_inputs = std::move(inputs);
    rebuild();
}

QCoro::Task<> CurrentMixCard::startNewMix(QPointer<CurrentMixCard> self)
{
    // The function is static and takes the pointer by value, so the coroutine frame has its own
    // copy and needs neither the card nor the button's lambda to stay alive. A missing card or
    // callback ends the task at once.
    if (!self || !self->m_inputs.onNewMix)
        co_return;
    // A copy: the inputs may change while the start runs.
    const auto start = self->m_inputs.onNewMix;
    QCoro::Task<> run = start();
    co_await std::move(run);
}

void CurrentMixCard::toggleEditor()
{
    // The flag is kept apart from the inputs, so an open editor stays open across setInputs and
    // returns after a spell on the checking page.
    m_editorOpen = !m_editorOpen;
    rebuild();
}

void CurrentMixCard::rebuild()
{
    const CurrentMixCardInputs &in = m_inputs;
    // Until the status is known only the checking line is updated. The body's widgets keep their
    // earlier values, out of sight, and are refreshed once statusKnown is true.
    if (!in.statusKnown) {
        setPlainText(m_checkingLabel, currentMixCheckingText(in.checkingCatalog, in.catalogCount));
        m_stack->setCurrentIndex(0);
        // The anchors are not on screen.
        if (in.tutorialAnchor) {
            in.tutorialAnchor(QStringLiteral("mix-switcher-tap"), false, m_switcherArea);
            in.tutorialAnchor(QStringLiteral("theme-chip"), false, m_themeChip);
        }
        return;
    }
    m_stack->setCurrentIndex(1);
    const QString name = in.mixName ? ProductCopy::currentMixCardMixName(*in.mixName) : QStringLiteral("Unnamed mix");
    setPlainText(m_name, name);
    m_switcherArea->setAccessibleName(name);
    m_newMix->setToolTip(ProductCopy::currentMixCardNewMixNamed(in.newMixName));
    m_newMix->setAccessibleName(m_newMix->toolTip());

    // A mix counts as built from its first section. With a length label but 0 sections, both the
    // duration and the live mix button stay hidden; with 4 sections and no label, only the button
    // shows.
    const bool built = in.sectionCount > 0;
    m_duration->setVisible(in.lengthLabel && built);
    setPlainText(m_duration, in.lengthLabel.value_or(QString()));
    m_length->setVisible(in.showLength);
    setPlainText(m_length, currentMixLengthText(in.sectionCount, in.totalDownbeats));
    m_openLiveMix->setVisible(built);

    const ThemeChip chip = themeChipFor(in.theme);
    // The chip's own sheet changes text and border colours, while its background and padding still
    // come from the card's sheet. The two warning looks differ only in the label and tooltip they
    // carry.
    switch (chip.look) {
    case ThemeChipLook::NoTheme:
        m_themeChip->setText(QStringLiteral("◌ ") + chip.label);
        m_themeChip->setStyleSheet(QStringLiteral("QToolButton { color: #B0B0B0; }"));
        break;
    case ThemeChipLook::NotApplied:
    case ThemeChipLook::NoUsableSongs:
        m_themeChip->setText(QStringLiteral("⚠ ") + chip.label);
        m_themeChip->setStyleSheet(QStringLiteral("QToolButton { color: #FFC107; border-color: #FFC107; }"));
        break;
    case ThemeChipLook::Theme:
        m_themeChip->setText(QStringLiteral("✦ ") + chip.label);
        m_themeChip->setStyleSheet(QStringLiteral("QToolButton { color: #A47BF0; border-color: #671DE7; }"));
        break;
    }
    m_themeChip->setToolTip(chip.tooltip);
    // The label alone, so a screen reader does not read out the decorative glyph.
    m_themeChip->setAccessibleName(chip.label);
    // Without an editor view the box stays hidden, however often the chip is clicked.
    m_editorBox->setVisible(m_editorOpen && m_views.themeEditor);
    placeNewMixButton();

    if (in.tutorialAnchor) {
        in.tutorialAnchor(QStringLiteral("mix-switcher-tap"), true, m_switcherArea);
        // Unlike the switcher's anchor, this one is active only when the theme facts call for it,
        // even though the chip is on screen.
        in.tutorialAnchor(QStringLiteral("theme-chip"), themeChipInvitesTutorial(in.theme), m_themeChip);
    }
}

void CurrentMixCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeNewMixButton();
}

void CurrentMixCard::placeNewMixButton()
{
    // The whole card's width counts, including the body's side margins of 16 each: at 189 the
    // button goes below the name, at 190 it sits beside it.
    const bool below = width() < kNameRowMinWidth;
    // Runs on every resize and rebuild, so the grid is touched only when the threshold was
    // crossed.
    if (below == m_newMixBelow)
        return;
    m_newMixBelow = below;
    // Only the layout item goes; the button remains a child of the body and keeps its state while
    // it changes cells.
    m_nameGrid->removeWidget(m_newMix);
    if (below)
        m_nameGrid->addWidget(m_newMix, 1, 0, Qt::AlignLeft);
    else
        m_nameGrid->addWidget(m_newMix, 0, 1, Qt::AlignVCenter);
}

#include "current_mix_card.moc"
