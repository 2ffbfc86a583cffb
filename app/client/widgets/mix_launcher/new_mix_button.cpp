/*
 * Draws a rounded start button that swells and brightens during a timed flash, and runs its action
 * as a detached coroutine. A new count from the attention object stamps a start time and starts a
 * frame timer. Ticks merely request repaints: paintEvent works the pulse out afresh from the
 * clock, so a late frame skips ahead instead of slowing the flash. A click passes through start()
 * to run(), with m_busy held from one to the end of the other.
 */
#include "widgets/mix_launcher/new_mix_button.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "state/mix/mix_screen_shapes.h"
#include "state/mix/new_mix_attention.h"
#include "widgets/style/overflow_tap_target.h"
#include "widgets/style/palette.h"

#include <QPainter>
#include <QPainterPath>

using namespace std::chrono_literals;

namespace {
const QString kText = QStringLiteral("New mix");
constexpr auto kFrame = 16ms;

QFont buttonFont(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    return font;
}
} // namespace

NewMixButton::NewMixButton(std::function<QCoro::Task<>()> onStart, NewMixAttention *attention, Clock &clock,
                           QWidget *parent)
    : QAbstractButton(parent)
    , m_onStart(std::move(onStart))
    , m_attention(attention)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("new_mix_button"));
    setText(kText);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(kText);
    if (m_attention) {
        // The count at construction is the baseline: if it is 3, a signal carrying 3 is ignored
        // and one carrying 4 starts a flash.
        m_seen = m_attention->count();
        connect(m_attention, &NewMixAttention::countChanged, this, &NewMixButton::onAttentionRequested);
    }
    connect(this, &QAbstractButton::clicked, this, &NewMixButton::start);
    attachOverflowTapTarget(this);
}

NewMixButton::~NewMixButton() = default;

QSize NewMixButton::sizeHint() const
{
    const QFontMetrics metrics(buttonFont(font()));
    // At rest, painting takes 38 pixels besides the text: 2 for the border, 16 for padding and 20
    // for the plus sign's column. The 40 added here leave 2 to spare.
    return {16 + 4 + metrics.horizontalAdvance(kText) + 20, std::max(28, metrics.height() + 10)};
}

std::optional<double> NewMixButton::flashProgress() const
{
    if (!m_flashStartMs)
        return std::nullopt;
    // A clock that steps back counts as no time elapsed, so progress stays within 0 to 1: 700 ms
    // gives 0.5, and 1400 ms already gives none.
    const std::int64_t elapsed = std::max<std::int64_t>(0, m_clock.nowMs() - *m_flashStartMs);
    if (elapsed >= kFlash.count())
        return std::nullopt;
    return static_cast<double>(elapsed) / static_cast<double>(kFlash.count());
}

double NewMixButton::pulse() const
{
    const auto progress = flashProgress();
    return progress ? newMixPulse(*progress) : 0.0;
}

void NewMixButton::onAttentionRequested(int count)
{
    if (count == m_seen)
        return;
    m_seen = count;
    // A second ask while pulsing starts the run again rather than queueing one.
    m_flashStartMs = m_clock.nowMs();
    if (!m_ticker) {
        m_ticker = m_clock.createTimer();
        connect(m_ticker.get(), &Timer::timeout, this, &NewMixButton::tick);
    }
    m_ticker->start(kFrame);
    update();
}

void NewMixButton::tick()
{
    // The update below also follows the tick that ends the flash, so the last frame drawn is the
    // resting one.
    if (!flashProgress()) {
        m_flashStartMs.reset();
        if (m_ticker)
            m_ticker->stop();
    }
    update();
}

void NewMixButton::start()
{
    if (m_busy)
        return;
    m_busy = true;
    setEnabled(false);
    // run() is static and takes a guarded pointer and a copy of the action, so it needs nothing
    // from the button once started.
    fireAndForget(run(QPointer<NewMixButton>(this), m_onStart), QStringLiteral("new mix button"));
}

QCoro::Task<> NewMixButton::run(QPointer<NewMixButton> self, std::function<QCoro::Task<>()> onStart)
{
    try {
        if (onStart) {
            // The action sits in this coroutine's frame until the await ends, which keeps the
            // captures of a coroutine lambda alive while its task runs.
            auto started = onStart();
            co_await std::move(started);
        }
    } catch (...) {
        AppLog::w(QStringLiteral("new_mix"),
                  QStringLiteral("starting a new mix threw: ") + FatalHandler::describe(std::current_exception()));
    }
    // The button may have been destroyed during the await. A throw also arrives here, so a failed
    // start leaves the button usable again.
    if (self) {
        self->m_busy = false;
        self->setEnabled(true);
    }
}

void NewMixButton::paintEvent(QPaintEvent *)
{
    const double p = pulse();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // With p at 1 the scale is 1.06, the border 2 and the stroke opaque; at 0 they are 1, 1 and a
    // quarter alpha. The paired translations keep the centre fixed while scaling.
    const double scale = 1 + 0.06 * p;
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    const double border = 1 + p;
    const QRectF box = QRectF(rect()).adjusted(border, border, -border, -border);
    QColor stroke = Palette::accent;
    stroke.setAlphaF(0.25 + 0.75 * p);
    QColor fill = Palette::accent;
    fill.setAlphaF(0.1 * p);
    painter.setPen(QPen(stroke, border));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 14, 14);
    QColor ink = Palette::accent.lighter(isEnabled() ? 160 : 110);
    painter.setPen(ink);
    QFont font = buttonFont(this->font());
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const QString shown = metrics.elidedText(kText, Qt::ElideRight, std::max(0, width() - 36));
    const QRectF content = box.adjusted(8, 0, -8, 0);
    QFont iconFont = font;
    iconFont.setPixelSize(16);
    painter.setFont(iconFont);
    painter.drawText(QRectF(content.left(), content.top(), 16, content.height()), Qt::AlignCenter,
                     QStringLiteral("+"));
    painter.setFont(font);
    painter.drawText(content.adjusted(20, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, shown);
}
