/*
 * Builds the widgets of the arrival step: a question with three role cards, and two frames that
 * wrap a sign-in gate handed in by the caller. The chooser gives its cards click handlers that
 * pass their role to one shared callback, and keeps the third card hidden until the more button
 * reveals it. The frames add a way out around the gate: a back button lying over it, or a banner
 * with a skip button above it. Where to go next is left to the callbacks given to the
 * constructors; with an empty callback the button does nothing.
 */
#include "widgets/guests/arrival_pages.h"

#include "generated/product_copy.h"
#include "widgets/account/page_parts.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/kit/keyboard_keeper.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kChooserWidth = 520;

} // namespace

// The glyph, the words and the chevron are child labels in the button's own layout, and paintEvent
// draws only the box behind them. The highlight is fixed at construction and picks both the glyph
// colour and the box style.
ArrivalRoleCard::ArrivalRoleCard(const QString &icon, const QString &title, const QString &text, bool highlighted,
                                 QWidget *parent)
    : QAbstractButton(parent)
    , m_highlighted(highlighted)
{
    setCursor(Qt::PointingHandCursor);
    // The button's own text stays empty because the labels show it, so the title is set as the
    // name that assistive tools read.
    setAccessibleName(title);
    // Buttons get the style's button palette; the card reads like the page around it.
    QPalette cardPalette = palette();
    cardPalette.setColor(QPalette::WindowText, Qt::white);
    setPalette(cardPalette);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(14);
    auto *glyph = new QLabel(icon, this);
    glyph->setFont(scaledFont(glyph->font(), 1.8, false));
    // Glyph and body get palettes of their own; heading and chevron set none and take the white
    // set on the card.
    QPalette glyphPalette = glyph->palette();
    glyphPalette.setColor(QPalette::WindowText, highlighted ? Palette::accent.lighter(160) : Palette::muted);
    glyph->setPalette(glyphPalette);
    row->addWidget(glyph, 0, Qt::AlignTop);
    auto *words = new QVBoxLayout;
    words->setSpacing(4);
    auto *heading = new QLabel(title, this);
    heading->setFont(scaledFont(heading->font(), 1.1, true));
    heading->setWordWrap(true);
    words->addWidget(heading);
    QLabel *body = wrappedLabel(text, this);
    QPalette bodyPalette = body->palette();
    bodyPalette.setColor(QPalette::WindowText, Palette::muted);
    body->setPalette(bodyPalette);
    words->addWidget(body);
    // Only the words have a stretch, so they take the spare width and push the chevron to the
    // right edge.
    row->addLayout(words, 1);
    auto *chevron = new QLabel(QStringLiteral("›"), this);
    chevron->setFont(scaledFont(chevron->font(), 1.6, false));
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    // Children of a button take its button-text role; these read as page text.
    for (QLabel *label : {glyph, heading, body, chevron})
        label->setForegroundRole(QPalette::WindowText);
    // Buttons are fixed in size by default; Expanding lets the card fill the width of its column.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// QAbstractButton leaves painting to its subclasses, so the whole look of the box comes from here.
// The child labels paint themselves on top afterwards.
void ArrivalRoleCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double border = m_highlighted ? 1.5 : 1.0;
    // A pen is centred on the outline it draws, so the box shrinks by half the border on each side
    // to keep the stroke inside the widget. On a highlighted card 520 wide, the border of 1.5 puts
    // the box between 0.75 and 519.25, and the left stroke covers 0 to 1.5.
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    QColor fill = m_highlighted ? Palette::accent : Palette::surface;
    fill.setAlphaF(m_highlighted ? 0.12 : 1.0);
    painter.setBrush(fill);
    painter.setPen(QPen(m_highlighted ? Palette::accent.lighter(140) : Palette::muted.darker(160), border));
    painter.drawRoundedRect(box, 12, 12);
}

// Widgets land in the column in the order they are added, which puts the more button between the
// Join card and the Remote card it reveals. showMore comes last because it needs both that button
// and that card.
ArrivalChooserPage::ArrivalChooserPage(std::function<void(ArrivalRole)> onChosen, QWidget *parent)
    : QWidget(parent)
    , m_onChosen(std::move(onChosen))
{
    setObjectName(QStringLiteral("arrival-chooser"));
    setScreenKind(this, ScreenKind::ArrivalChooserPage);
    QVBoxLayout *column = centredScrollColumn(this, kChooserWidth, 12, {24, 40, 24, 40});
    QWidget *content = column->parentWidget();
    QLabel *title = wrappedLabel(QStringLiteral("How will you use Tavolune?"), content, "arrival-title");
    title->setFont(scaledFont(title->font(), 1.6, true));
    column->addWidget(title);
    column->addWidget(wrappedLabel(QStringLiteral("Tavolune needs a computer with your music files. Your phone is the "
                                                  "remote, and it's how friends join your mix."),
                                   content, "arrival-lead"));
    column->addSpacing(8);

    // Adds one card at the current end of the column. The helper captures by reference and is used
    // only inside this constructor, while the click handler outlives it and therefore copies the
    // role.
    const auto card = [&](ArrivalRole role, const char *key, const QString &icon, const QString &heading,
                          const QString &text, bool highlighted) {
        auto *c = new ArrivalRoleCard(icon, heading, text, highlighted, content);
        c->setObjectName(QString::fromUtf8(key));
        connect(c, &QAbstractButton::clicked, this, [this, role] {
            if (m_onChosen)
                m_onChosen(role);
        });
        column->addWidget(c);
        return c;
    };
    card(ArrivalRole::Host, "arrival-role-host", QStringLiteral("⌨"), QStringLiteral("Set up this computer to mix"),
         QStringLiteral("This computer runs the mix. Next you sign in, then choose your music folder."), true);
    card(ArrivalRole::Join, "arrival-role-join", QStringLiteral("★"), QStringLiteral("Join a mix"),
         QStringLiteral("Someone shared a join link with you. No account needed."), false);
    m_more = textButton(QString(), "arrival-more", content);
    // isHidden tells whether the card itself was hidden, whatever the state of its parents. A
    // click on a hidden card's button gives showMore(true), the next one showMore(false).
    connect(m_more, &QPushButton::clicked, this, [this] { showMore(m_remote->isHidden()); });
    column->addWidget(m_more, 0, Qt::AlignLeft);
    m_remote = card(ArrivalRole::Remote, "arrival-role-remote", QStringLiteral("◎"),
                    QStringLiteral("Control another computer"),
                    QStringLiteral("Use this computer as a remote for the computer that runs the mix. Sign in with "
                                   "the same account on both."),
                    false);
    column->addStretch(1);
    showMore(false);
}

// Changes the card and the button's wording together so they can't disagree. There is no separate
// flag: the card's hidden state is what the next click reads.
void ArrivalChooserPage::showMore(bool more)
{
    m_remote->setVisible(more);
    m_more->setText(more ? QStringLiteral("Show fewer options ▴") : QStringLiteral("Show more options ▾"));
}

// The callback is copied into the base and again into the click handler; moving it into the base
// would leave the on-screen button with an empty one.
ArrivalBackFrame::ArrivalBackFrame(std::function<void()> back, QWidget *signInGate, QWidget *parent)
    : OnScreenBackScope(back, signInGate, parent)
{
    setScreenKind(this, ScreenKind::ArrivalBackFrame);
    setFramedScreen(this, signInGate);
    QPushButton *backButton = textButton(QStringLiteral("← Back"), "arrival-back", this);
    backButton->setAccessibleName(QStringLiteral("Back"));
    connect(backButton, &QPushButton::clicked, this, [back] {
        if (back)
            back();
    });
    KeyboardKeeper::instance().pressOnEscape(backButton);
    // The button is added to no layout here, so it is sized and placed by hand, then raised above
    // its siblings so that the gate doesn't cover it.
    backButton->adjustSize();
    backButton->move(8, 8);
    backButton->raise();
}

// Stacks the banner above the gate in one column without margins or gaps. The gate becomes a child
// of this frame and is deleted with it.
ArrivalSignInFrame::ArrivalSignInFrame(const DeviceApproval &approval, std::function<void()> skip,
                                       QWidget *signInGate, QWidget *parent)
    : QWidget(parent)
{
    setScreenKind(this, ScreenKind::ArrivalSignInFrame);
    setFramedScreen(this, signInGate);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *banner = new QFrame(this);
    banner->setObjectName(QStringLiteral("arrival-approval-banner"));
    // A plain frame leaves its background unpainted; without this the Window colour set below
    // would not show.
    banner->setAutoFillBackground(true);
    QPalette bannerPalette = banner->palette();
    bannerPalette.setColor(QPalette::Window, Palette::accent.darker(200));
    banner->setPalette(bannerPalette);
    auto *row = new QHBoxLayout(banner);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    row->addWidget(new QLabel(QStringLiteral("✔"), banner));
    // The code comes from another device: plain text only.
    QLabel *line = makePlainLabel(ProductCopy::arrivalApprovalSignInFirst(approval.userCode), banner);
    line->setObjectName(QStringLiteral("arrival-approval-text"));
    line->setWordWrap(true);
    row->addWidget(line, 1);
    QPushButton *notNow = textButton(QStringLiteral("Skip for now"), "arrival-approval-not-now", banner);
    connect(notNow, &QPushButton::clicked, this, [skip = std::move(skip)] {
        if (skip)
            skip();
    });
    row->addWidget(notNow);
    column->addWidget(banner);
    signInGate->setParent(this);
    // The stretch gives the gate all the height that the banner leaves.
    column->addWidget(signInGate, 1);
}
