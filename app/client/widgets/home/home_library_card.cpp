/*
 * Draws the library card from a plan that libraryCardPlan derives from the facts. The constructor
 * builds the fixed frame of header, summary, bar, body and a place for the filled button, and a
 * changed plan then empties and refills the variable parts. An equal plan leaves the widgets as
 * they are. Clicks go through m_actions, which setFacts replaces on every call, so a button that
 * survives a call still runs the newest callbacks.
 */
#include "widgets/home/home_library_card.h"

#include "kit/log/app_log.h"
#include "widgets/home/home_cards.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

QProgressBar *homeProgressBar(double fraction, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 1000);
    // The bar counts in thousandths, rounded: 0.4567 gives 457, and a fraction of 1.3 is clamped
    // to 1 and gives 1000.
    bar->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)));
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: #333; border: none; border-radius: 3px; }"
                                      "QProgressBar::chunk { background: %1; border-radius: 3px; }")
                           .arg(Palette::accent.lighter(130).name()));
    return bar;
}

HomeLibraryCard::HomeLibraryCard(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("home-library-card"));
    styleHomeCard(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->addWidget(homeCardTitle(QStringLiteral("Your library"), this), 1);
    m_headerButtonSlot = new QWidget(this);
    auto *slot = new QHBoxLayout(m_headerButtonSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    header->addWidget(m_headerButtonSlot, 0, Qt::AlignRight);
    column->addLayout(header);
    m_summary = makePlainLabel(QString(), this);
    m_summary->setObjectName(QStringLiteral("home-library-summary"));
    m_summary->setWordWrap(true);
    m_summary->setStyleSheet(QStringLiteral("color: white;"));
    column->addWidget(m_summary);
    m_bar = homeProgressBar(0, this);
    m_bar->setObjectName(QStringLiteral("home-library-progress"));
    column->addWidget(m_bar);
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("home-coverage-body"));
    m_bodyColumn = new QVBoxLayout(m_body);
    m_bodyColumn->setContentsMargins(0, 0, 0, 0);
    // The column adds no gaps of its own; they come from the plan's Space items and from the
    // margins a row sets itself.
    m_bodyColumn->setSpacing(0);
    column->addWidget(m_body);
    m_filledSlot = new QWidget(this);
    auto *filled = new QHBoxLayout(m_filledSlot);
    filled->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_filledSlot);
}

void HomeLibraryCard::setFacts(const LibraryCardFacts &facts, HomeLibraryActions actions)
{
    // Stored before the comparison below, because callbacks cannot be compared: an early return
    // must not leave the old ones in place.
    m_actions = std::move(actions);
    LibraryCardPlan plan = libraryCardPlan(facts);
    if (plan.unknownSkipCode)
        AppLog::w(QStringLiteral("home"), QStringLiteral("library preparation skipped"), *plan.unknownSkipCode);
    // m_plan is empty until the first call, and an empty optional equals no plan, so the first
    // call draws the card in all cases.
    if (m_plan == plan)
        return;
    // Drawn before the move; in the other order rebuild would read a plan that had already been
    // moved from.
    rebuild(plan);
    m_plan = std::move(plan);
}

QPushButton *HomeLibraryCard::addMusicButton(bool filled)
{
    // Made without a parent: adding it to the layout of one of the two button holders gives it
    // that holder as parent and owner.
    auto *button = new QPushButton(QStringLiteral("+ Add your music"));
    button->setObjectName(QStringLiteral("home-add-music"));
    button->setFlat(!filled);
    if (!filled)
        button->setStyleSheet(QStringLiteral("QPushButton { color: #B89CFF; border: none; padding: 4px 8px; }"));
    if (filled)
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; "
                                             "padding: 8px 14px; }")
                                  .arg(Palette::accent.name()));
    connect(button, &QPushButton::clicked, this, [this] {
        if (m_actions.onAddMusic)
            m_actions.onAddMusic();
    });
    return button;
}

void HomeLibraryCard::rebuild(const LibraryCardPlan &plan)
{
    // All three are emptied before anything is added, or each rebuild would put its buttons and
    // rows next to the earlier ones.
    clearHomeLayout(m_headerButtonSlot->layout());
    clearHomeLayout(m_filledSlot->layout());
    clearHomeLayout(m_bodyColumn);
    if (plan.headerAddMusic)
        m_headerButtonSlot->layout()->addWidget(addMusicButton(false));
    m_headerButtonSlot->setVisible(plan.headerAddMusic);
    if (plan.filledAddMusic)
        m_filledSlot->layout()->addWidget(addMusicButton(true));
    m_filledSlot->setVisible(plan.filledAddMusic);
    setPlainText(m_summary, plan.summary.value_or(QString()));
    m_summary->setVisible(plan.summary.has_value());
    // Same scale as homeProgressBar but without its clamp. QProgressBar ignores a value outside
    // its range, so the plan has to keep libraryBar between 0 and 1; 0.25 gives 250, and an absent
    // value gives 0 on a hidden bar.
    m_bar->setValue(static_cast<int>(std::lround(plan.libraryBar.value_or(0) * 1000)));
    m_bar->setVisible(plan.libraryBar.has_value());
    for (const CoverageItem &item : plan.body) {
        // A Space becomes spacing in the column, not a widget, so itemWidget is not called for it.
        if (item.kind == CoverageItem::Kind::Space)
            m_bodyColumn->addSpacing(item.space);
        else
            m_bodyColumn->addWidget(itemWidget(item));
    }
}

// Creates the widget under m_body but does not place it; rebuild adds it to the column. The item's
// key becomes the object name of a box, bar or label, while in a prepare row it names the button
// and the row stays unnamed.
QWidget *HomeLibraryCard::itemWidget(const CoverageItem &item)
{
    using Kind = CoverageItem::Kind;
    switch (item.kind) {
    case Kind::GaveUpBox:
    case Kind::HaltBox: {
        auto *box = new QFrame(m_body);
        box->setObjectName(item.key);
        box->setAttribute(Qt::WA_StyledBackground, true);
        const bool halt = item.kind == Kind::HaltBox;
        // The selector carries the box's own object name so that the tint stays on the box: QLabel
        // is a QFrame too, and a plain QFrame rule would also colour the labels inside. The key
        // must therefore work as a style sheet id.
        box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 8px; }")
                               .arg(item.key, halt ? QStringLiteral("rgba(176,0,32,0.25)")
                                                   : QStringLiteral("rgba(255,179,0,0.18)")));
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(10, 8, 10, 8);
        // Only a halt box shows item.title; a gave-up box shows item.text alone.
        if (halt) {
            QLabel *title = makePlainLabel(QStringLiteral("⚠ ") + item.title, box);
            title->setObjectName(QStringLiteral("home-processing-halted-title"));
            title->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
            column->addWidget(title);
        }
        QLabel *text = makePlainLabel(item.text, box);
        text->setObjectName(halt ? QStringLiteral("home-processing-halted-remedy") : QString());
        text->setWordWrap(true);
        text->setStyleSheet(QStringLiteral("color: white;"));
        column->addWidget(text);
        return box;
    }
    case Kind::Bar: {
        QProgressBar *bar = homeProgressBar(item.fraction, m_body);
        bar->setObjectName(item.key);
        return bar;
    }
    case Kind::PrepareRow: {
        auto *row = new QWidget(m_body);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 4);
        line->setSpacing(8);
        auto *prepare = new QPushButton(QStringLiteral("✦ ") + item.text, row);
        prepare->setObjectName(item.key);
        prepare->setEnabled(!item.disabled);
        // With Ignored, the width of the text sets no minimum, so a long label cannot force the
        // card wider than its column; the stretch of 1 below gives the button the room that is
        // left.
        prepare->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        prepare->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; "
                                              "padding: 8px 12px; text-align: center; } "
                                              "QPushButton:disabled { background: #444; color: %2; }")
                                   .arg(Palette::accent.name(), Palette::disabledText.name()));
        connect(prepare, &QPushButton::clicked, this, [this] {
            if (m_actions.onProcessNow)
                m_actions.onProcessNow();
        });
        line->addWidget(prepare, 1);
        // Stop depends on item.stop alone, so it can be pressed while the prepare button beside it
        // is disabled.
        if (item.stop) {
            auto *stop = new QPushButton(QStringLiteral("Stop"), row);
            stop->setObjectName(QStringLiteral("home-stop-processing"));
            stop->setFlat(true);
            stop->setStyleSheet(QStringLiteral("QPushButton { color: #B89CFF; border: none; padding: 8px 12px; }"));
            connect(stop, &QPushButton::clicked, this, [this] {
                if (m_actions.onStopProcessing)
                    m_actions.onStopProcessing();
            });
            line->addWidget(stop);
        }
        return row;
    }
    // The two text kinds leave the switch for the label code below, where they differ only in
    // style. Space is listed to complete the kinds; rebuild handles it itself.
    case Kind::Text:
    case Kind::SmallText:
    case Kind::Space:
        break;
    }
    QLabel *label = makePlainLabel(item.text, m_body);
    label->setObjectName(item.key);
    label->setWordWrap(true);
    label->setStyleSheet(item.kind == Kind::SmallText
                             ? QStringLiteral("color: %1; font-size: 11px;").arg(Palette::muted.name())
                             : QStringLiteral("color: white;"));
    return label;
}
