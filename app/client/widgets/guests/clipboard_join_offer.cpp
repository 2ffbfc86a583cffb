/*
 * Offers a join link found on the clipboard as a card with one button. Being shown, or the
 * application becoming active, starts a probe, which withdraws the current offer, reads the source
 * asynchronously and passes the text to the recogniser; a link it returns brings the card up. A
 * generation counter ties a read to the probe that started it, so a stale read can't change the
 * offer. The button hands on the recognised link, not the raw clipboard text.
 */
#include "widgets/guests/clipboard_join_offer.h"

#include "kit/fatal_handler.h"
#include "models/guest/join_link.h"
#include "widgets/account/page_parts.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

QCoro::Task<std::optional<QString>> SystemClipboardJoinSource::readText()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        co_return std::nullopt;
    const QString text = clipboard->text(QClipboard::Clipboard);
    // Null becomes none, while an empty string that isn't null is passed on as text.
    if (text.isNull())
        co_return std::nullopt;
    co_return text;
}

// An empty `recognise` is replaced by a wrapper around `asJoinLink`, since calling an empty
// std::function throws.
ClipboardJoinOffer::ClipboardJoinOffer(std::function<void(const QString &)> use,
                                       std::shared_ptr<ClipboardJoinSource> source, Recognise recognise,
                                       ClipboardOfferCopy copy, QWidget *parent)
    : QWidget(parent)
    , m_use(std::move(use))
    , m_source(std::move(source))
    , m_recognise(recognise ? std::move(recognise)
                            : Recognise([](const std::optional<QString> &text) { return asJoinLink(text); }))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("clipboard-join-offer"));
    card->setFrameShape(QFrame::StyledPanel);
    m_card = card;
    auto *column = new QVBoxLayout(card);
    auto *line = new QHBoxLayout;
    auto *icon = new QLabel(card);
    icon->setPixmap(style()->standardIcon(QStyle::SP_DialogSaveButton).pixmap(20, 20));
    line->addWidget(icon);
    line->addWidget(wrappedLabel(copy.offerLine, card), 1);
    column->addLayout(line);
    QPushButton *useButton = keyedButton(copy.useLabel, "clipboard-join-use", card);
    useButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(useButton);
    outer->addWidget(card);
    connect(useButton, &QPushButton::clicked, this, [this] {
        if (m_offered && m_use)
            m_use(*m_offered);
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            probe();
    });
    offer(std::nullopt);
}

ClipboardJoinOffer::~ClipboardJoinOffer()
{
    // A read still in flight finds another generation and drops its answer.
    ++m_generation;
}

void ClipboardJoinOffer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimised window;
    // only a show made by the application probes here.
    if (!event->spontaneous())
        probe();
}

void ClipboardJoinOffer::probe()
{
    // Makes earlier reads stale: if a second probe raises the count from 1 to 2 while the first
    // read waits, that read returns holding 1, sees 2 and drops its answer.
    const std::uint64_t generation = ++m_generation;
    offer(std::nullopt);
    fireAndForget(read(generation), QStringLiteral("clipboard join probe"));
}

QCoro::Task<> ClipboardJoinOffer::read(std::uint64_t generation)
{
    QPointer<ClipboardJoinOffer> self(this);
    // This copy keeps the source alive during the wait, even when the widget is deleted meanwhile.
    std::shared_ptr<ClipboardJoinSource> source = m_source;
    std::optional<QString> text;
    if (source) {
        try {
            auto reading = source->readText();
            text = co_await std::move(reading);
        } catch (...) {
            // a refused read is an empty clipboard
            text.reset();
        }
    }
    // `self` must be tested first, because m_generation can't be read once the widget is gone.
    if (!self || m_generation != generation)
        co_return;
    offer(m_recognise(text));
}

void ClipboardJoinOffer::offer(std::optional<QString> link)
{
    m_offered = std::move(link);
    // Only the inner card is toggled; hiding and showing this widget itself would send show events
    // that start new probes.
    m_card->setVisible(m_offered.has_value());
    setSizePolicy(QSizePolicy::Preferred, m_offered ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    updateGeometry();
}
