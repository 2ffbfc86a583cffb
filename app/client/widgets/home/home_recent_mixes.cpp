/*
 * Shows the mixes picked by recentMixRows as rows in a card, with a line for a load problem and a
 * "See all mixes" button. setInputs always stores its inputs, but builds the rows anew only when
 * the strings from shownFacts differ from the last ones it recorded. A change of the column count
 * comes through the follower and rebuilds directly. Click handlers look into m_inputs when
 * clicked, so rows left standing use the newest callbacks.
 */
#include "widgets/home/home_recent_mixes.h"

#include "models/home/home_layout_rules.h"
#include "state/mix/saved_mixes_text.h"
#include "widgets/home/home_cards.h"
#include "widgets/home/home_layout.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QString recentMixDetail(const SavedMix &mix, const QDateTime &now)
{
    // The last use wins over the last update. A mix with only updatedAt and the theme "Disco"
    // shows that time, then " · Disco"; one with neither date nor theme shows just "No saved
    // date".
    const std::optional<QDateTime> when = mix.lastUsedAt ? mix.lastUsedAt : mix.updatedAt;
    QString detail = when ? formatRelativeTime(when, now) : QStringLiteral("No saved date");
    if (!mix.theme.isEmpty())
        detail += QStringLiteral(" · ") + mix.theme;
    return detail;
}

HomeRecentMixes::HomeRecentMixes(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("home-recent-mixes"));
    styleHomeCard(this);
    m_column = new QVBoxLayout(this);
    // The bottom margin is 0 because the last entry brings its own 16: the "See all mixes" row as
    // a margin, or a spacing when there are no mixes.
    m_column->setContentsMargins(16, 14, 16, 0);
    m_column->setSpacing(4);
    // The count passed in is not needed: rebuild reads it from the follower, which stores it
    // before calling back.
    m_follower = new HomeLayoutFollower(this, [this](int) { rebuild(); });
}

void HomeRecentMixes::setInputs(HomeRecentMixesInputs inputs)
{
    m_inputs = std::move(inputs);
    QStringList shown = shownFacts();
    if (m_built && shown == m_shown)
        return;
    // Only this method records the facts. After a rebuild caused by the columns alone, the next
    // call finds another count in them and builds once more.
    m_shown = std::move(shown);
    m_built = true;
    rebuild();
}

// Lists as strings what rebuild would draw, so that two states can be compared. An absent fact is
// an empty string and not left out, which keeps the first seven at fixed places. Callbacks cannot
// be compared, so onRetry counts only as present or absent.
QStringList HomeRecentMixes::shownFacts() const
{
    const QDateTime now = m_inputs.now ? m_inputs.now() : QDateTime::currentDateTime();
    QStringList facts{m_inputs.currentName.value_or(QString()), m_inputs.loadText.value_or(QString()),
                      m_inputs.onRetry ? QStringLiteral("retry") : QString(),
                      m_inputs.loading ? QStringLiteral("loading") : QString(),
                      QString::number(m_inputs.mixes.size()), QString::number(m_follower->columns()),
                      anyOtherMix(m_inputs.mixes, m_inputs.currentName) ? QStringLiteral("others") : QString()};
    // The detail text depends on the present time, so a row whose relative time now reads
    // differently causes a rebuild although the mixes are the same.
    for (const SavedMix &mix : recentMixRows(m_inputs.mixes, m_follower->columns()))
        facts << mix.name << mix.displayName << recentMixDetail(mix, now);
    return facts;
}

void HomeRecentMixes::rebuild()
{
    clearHomeLayout(m_column);
    // Without a mix other than the current one the card hides, unless there is load text to tell.
    // The column has been cleared by then, so a hidden card keeps no old rows.
    const bool shows = anyOtherMix(m_inputs.mixes, m_inputs.currentName) || m_inputs.loadText;
    setVisible(shows);
    if (!shows)
        return;
    m_column->addWidget(homeCardTitle(QStringLiteral("Recent mixes"), this));
    if (m_inputs.loadText)
        m_column->addWidget(loadRow());
    const QDateTime now = m_inputs.now ? m_inputs.now() : QDateTime::currentDateTime();
    for (const SavedMix &mix : recentMixRows(m_inputs.mixes, m_follower->columns()))
        m_column->addWidget(row(mix, now));
    // The load text can bring the card here with no mixes at all; there is then nothing to see in
    // full, and the button is left out.
    if (m_inputs.mixes.empty()) {
        m_column->addSpacing(16);
        return;
    }
    // The holder carries the gap of 16 below the button, so with the button at least 40 high it
    // takes up at least 56.
    auto *target = new QWidget(this);
    target->setObjectName(QStringLiteral("home-recent-mixes-all-target"));
    target->setMinimumWidth(48);
    auto *targetRow = new QHBoxLayout(target);
    targetRow->setContentsMargins(0, 0, 0, 16);
    auto *all = new QPushButton(QStringLiteral("See all mixes"), target);
    all->setObjectName(QStringLiteral("home-recent-mixes-all"));
    all->setFlat(true);
    all->setMinimumHeight(40);
    all->setStyleSheet(QStringLiteral("QPushButton { color: #B89CFF; border: none; }"));
    connect(all, &QPushButton::clicked, this, [this] {
        if (m_inputs.onSeeAll)
            m_inputs.onSeeAll();
    });
    targetRow->addWidget(all, 0, Qt::AlignLeft);
    m_column->addWidget(target);
}

QWidget *HomeRecentMixes::row(const SavedMix &mix, const QDateTime &now)
{
    // An absent current name equals no mix name, so all rows are then buttons.
    const bool current = m_inputs.currentName == mix.name;
    // The current mix's row is no button: nothing to open.
    QWidget *row = current ? new QWidget(this) : new QPushButton(this);
    row->setObjectName(QStringLiteral("home-recent-mix-") + mix.name);
    row->setMinimumHeight(48);
    if (auto *button = qobject_cast<QPushButton *>(row)) {
        button->setFlat(true);
        button->setAccessibleName(mix.displayName);
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; }"
                                             "QPushButton:hover { background: #2A2A2A; }"));
        // The name is copied into the handler because the reference to the mix need not last until
        // the click.
        connect(button, &QPushButton::clicked, this, [this, name = mix.name] {
            if (m_inputs.onLoad)
                m_inputs.onLoad(name);
        });
    }
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 4, 4);
    line->setSpacing(12);
    QLabel *icon = makePlainLabel(current ? QStringLiteral("◉") : QStringLiteral("○"), row);
    icon->setStyleSheet(current ? QStringLiteral("color: %1; font-size: 18px;").arg(Palette::accent.lighter(150).name())
                                : QStringLiteral("color: #888; font-size: 18px;"));
    // The icon and the texts let the mouse through, so that a click or hover on them reaches the
    // button beneath; on the current row, a plain widget, this changes nothing.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *name = makePlainLabel(mix.displayName, row);
    name->setStyleSheet(QStringLiteral("color: white;"));
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(name);
    QLabel *detail = makePlainLabel(recentMixDetail(mix, now), row);
    detail->setObjectName(QStringLiteral("home-recent-mix-detail-") + mix.name);
    detail->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(Palette::muted.name()));
    detail->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(detail);
    line->addLayout(texts, 1);
    QLabel *end = makePlainLabel(current ? QStringLiteral("Current") : QStringLiteral("›"), row);
    if (current)
        end->setObjectName(QStringLiteral("home-recent-mix-current-") + mix.name);
    end->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::muted.name()));
    end->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(end);
    return row;
}

QWidget *HomeRecentMixes::loadRow()
{
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("home-recent-mixes-error"));
    auto *line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    // Read without a check: rebuild calls this method only when loadText is set.
    QLabel *text = makePlainLabel(*m_inputs.loadText, box);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::muted.name()));
    line->addWidget(text, 1);
    if (m_inputs.onRetry) {
        auto *retry = new QPushButton(QStringLiteral("Try again"), box);
        retry->setObjectName(QStringLiteral("home-recent-mixes-retry"));
        retry->setMinimumSize(48, 48);
        retry->setStyleSheet(QStringLiteral("QPushButton { color: #B89CFF; border: none; padding: 0 8px; }"
                                            "QPushButton:disabled { color: #A6A6A6; }"));
        // Off while a load runs. Loading is among the compared facts, so its start and end each
        // rebuild this row and switch the button.
        retry->setEnabled(!m_inputs.loading);
        connect(retry, &QPushButton::clicked, this, [this] {
            if (m_inputs.onRetry)
                m_inputs.onRetry();
        });
        line->addWidget(retry);
    }
    return box;
}
