/*
 * Builds the settings rows that mirror values held by the engine, and keeps each row in step with
 * it. A row's constructor lays out its widgets and ends with start(), which draws the row and
 * schedules the first read. Answers, echoes and failures land in the row's fields, and refresh()
 * redraws the widgets from those fields. A user's change goes from the slider's changeEnded or the
 * switch's click into a write coroutine, which takes no second change until the engine has
 * replied. Redraws raise neither signal, so they cannot start a write. A coroutine that touches
 * its row after a wait first checks a QPointer, because the row may have been destroyed meanwhile.
 */
#include "widgets/settings/engine_rows.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "kit/pref_migration.h"
#include "kit/preferences.h"
#include "main/settings_rules.h"
#include "models/connection_class.h"
#include "services/engine_link/websocket_service.h"
#include "state/mix/mix_store.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/plain_text.h"
#include "widgets/mix_source/mix_advisories.h"
#include "widgets/refetch_on_reconnect.h"
#include "widgets/settings/settings_kit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QVBoxLayout>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const QString kMixQualityKey = QStringLiteral("tavolune_mix_quality");

QString oneDecimal(double v)
{
    return QString::number(v, 'f', 1);
}

/// The long failure sentence for an action phrase, as a row's failure wording.
std::function<QString(const std::exception_ptr &, bool)> longFor(QString action)
{
    // The phrase is captured by copy, because the returned function is kept in the row's table
    // long after this call has ended.
    return [action](const std::exception_ptr &e, bool connected) { return longFailure(e, connected, action); };
}

/// The row's control keys, "<prefix>-slider", "-retry" and "-readout".
void keyed(RealRowKind &s, const QString &section, const QString &prefix)
{
    s.sectionKey = section;
    s.sliderKey = prefix + QStringLiteral("-slider");
    s.retryKey = prefix + QStringLiteral("-retry");
    s.readoutKey = prefix + QStringLiteral("-readout");
}

QProgressBar *smallSpinner(const QString &key, QWidget *parent)
{
    auto *spinner = new QProgressBar(parent);
    spinner->setObjectName(key);
    // An empty range of 0 to 0 makes QProgressBar show a running busy indicator instead of a
    // percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    return spinner;
}

} // namespace

// ---------------------------------------------------------------- slider

SettingSlider::SettingSlider(double min, double step, int positions, std::function<QString(double)> bubble,
                             QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
    , m_min(min)
    , m_step(step)
    , m_bubble(std::move(bubble))
{
    // The slider counts whole positions from 0 to this maximum, so 20 positions give 21 stops.
    // valueAt() turns a stop into the real value: with min 0 and step 0.1, stop 13 is 1.3.
    setRange(0, positions);
    setSingleStep(1);
    setPageStep(1);
    setTracking(true);
    // Focus comes from a click or Tab, never from the wheel passing over.
    setFocusPolicy(Qt::StrongFocus);
    // A move while the button is held is only a preview and goes out as dragged. A move without a
    // press, such as an arrow key, is complete in itself and goes out as changeEnded at once.
    // Moves made by showValue() do not get here, because it blocks signals.
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        if (m_pressed || isSliderDown()) {
            emit dragged(valueAt(position));
            showBubble();
        } else {
            emit changeEnded(valueAt(position));
        }
    });
    connect(this, &QSlider::sliderReleased, this, [this] {
        // Cleared before changeEnded goes out, so that mouseReleaseEvent(), which is still running
        // underneath, finds no open press and does not report the same change twice.
        m_pressed = false;
        QToolTip::hideText();
        emit changeEnded(shownValue());
    });
}

void SettingSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QSlider::mousePressEvent(event);
        return;
    }
    // Set before setValue() below, so that the jump to the pointer counts as part of a drag.
    // Otherwise valueChanged would report it as a finished change, and the release would report
    // another.
    m_pressed = true;
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    if (handle.contains(event->position().toPoint())) {
        QSlider::mousePressEvent(event);
        return;
    }
    // A press on the track puts the handle under the pointer and drags it from there: the toolkit's
    // own page steps repeat while the button is held and would each be a change of their own.
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    // The handle's left edge can travel the groove's width less its own. With a groove of 220 at x
    // 0 and a handle of 20, the span is 200; a press at x 110 gives 110 - 10 = 100, half the span,
    // which is position 10 of 20.
    const int span = groove.width() - handle.width();
    const int at = event->position().toPoint().x() - groove.x() - handle.width() / 2;
    setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), at, std::max(1, span), option.upsideDown));
    // The option is filled again because the handle has moved; the old rectangle would place the
    // forged press where the handle used to be.
    initStyleOption(&option);
    const QPointF grip = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this).center();
    // QSlider starts a drag only when the press hits the handle, so it gets a copy of the event
    // aimed at the handle's centre. The real event then takes over the copy's accepted state.
    QMouseEvent onHandle(QEvent::MouseButtonPress, grip, mapToGlobal(grip), event->button(), event->buttons(),
                         event->modifiers(), event->pointingDevice());
    QSlider::mousePressEvent(&onHandle);
    event->setAccepted(onHandle.isAccepted());
}

void SettingSlider::mouseReleaseEvent(QMouseEvent *event)
{
    // The handle's release ends the change (sliderReleased); a press the handle never took ends here.
    QSlider::mouseReleaseEvent(event);
    // After a drag of the handle, sliderReleased has already cleared m_pressed within the base
    // call, so this returns. The exchange also clears the flag before changeEnded is emitted,
    // which keeps the report to one per press.
    if (event->button() != Qt::LeftButton || !std::exchange(m_pressed, false))
        return;
    QToolTip::hideText();
    emit changeEnded(shownValue());
}

void SettingSlider::changeEvent(QEvent *event)
{
    // A press that will never see its release (the slider turned off or went away) ends nothing.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        m_pressed = false;
    QSlider::changeEvent(event);
}

void SettingSlider::hideEvent(QHideEvent *event)
{
    // A hidden slider may not receive the release, and a flag left set would make the next key
    // change look like a drag that has not ended.
    m_pressed = false;
    QSlider::hideEvent(event);
}

void SettingSlider::wheelEvent(QWheelEvent *event)
{
    if (!hasFocus()) {
        // An ignored wheel event travels on to the parent widget, which lets a scrolling panel
        // around the row use it.
        event->ignore();
        return;
    }
    QSlider::wheelEvent(event);
}

void SettingSlider::showValue(double value)
{
    // Rounds to the nearest stop and then holds it inside the range. With min 0 and step 0.1, 1.27
    // becomes 12.7 and lands on stop 13; with min -60 and step 1, 0 lands on stop 60.
    const int position = std::clamp(static_cast<int>(std::lround((value - m_min) / m_step)), minimum(), maximum());
    // Without the blocker, a redraw would emit valueChanged, which would come out as changeEnded
    // and send the value to the engine again.
    const QSignalBlocker quiet(this);
    setValue(position);
}

void SettingSlider::showBubble()
{
    if (!m_bubble || !isVisible())
        return;
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    QToolTip::showText(mapToGlobal(handle.topLeft()), m_bubble(shownValue()), this);
}

// ---------------------------------------------------------------- the shared row

EngineRow::EngineRow(const SettingsContext &context, QWidget *parent)
    : QWidget(parent)
    , m_link(context.link)
    , m_mix(context.stores.mixStore)
    , m_preferences(context.preferences)
{
    // The helper receives callbacks, so each check asks the subclass for its present state. Both
    // end in pure virtual methods, which is why the first read waits for start() and is not made
    // here.
    m_refetch = new RefetchOnReconnect(
        this, [this]() -> QCoro::Task<> { return readRow(); }, [this] { return needsRead(); }, this);
    m_refetch->bind(context.stores.mixStore, context.stores.guestPhase);
    // Taken before the connection is made, so the first store change is compared with the state at
    // construction.
    m_wasHost = isHost();
    if (m_mix)
        connect(m_mix, &MixStore::changed, this, &EngineRow::onMixStoreChanged);
}

EngineRow::~EngineRow() = default;

void EngineRow::start()
{
    // Sets the row's visibility and starting state before any answer exists. It calls the
    // subclass's refresh(), which uses its widgets without null checks, so they must all have been
    // created by now.
    refresh();
    afterFrame(this, [this] { fireAndForget(m_refetch->runRowRead(), QStringLiteral("settings row read")); });
}

bool EngineRow::isHost() const
{
    // With no store, or one that has been destroyed, the client does not count as host and the row
    // stays hidden.
    return m_mix && m_mix->connection().connectionClass == ConnectionClass::Host;
}

void EngineRow::onMixStoreChanged()
{
    const bool host = isHost();
    // The store can change for many reasons. Only gaining or losing the host role alters what this
    // row shows, so other changes cause no redraw.
    if (host == m_wasHost)
        return;
    m_wasHost = host;
    refresh();
}

bool EngineRow::connected() const
{
    return settingsConnected(m_mix, m_link);
}

void EngineRow::retry()
{
    // Takes the same path through the helper as the first read, so a retry and an automatic read
    // are run in one way.
    fireAndForget(m_refetch->runRowRead(), QStringLiteral("settings row read"));
}

// ---------------------------------------------------------------- real-valued rows

RealRowKind contentFilterRow()
{
    RealRowKind s;
    s.title = QStringLiteral("Content filter");
    s.about = QStringLiteral("Plays songs with explicit-sounding lyrics less often. At the highest setting, the most "
                             "explicit ones don't play.");
    s.under = QStringLiteral("Songs with explicit-sounding lyrics play less often. At the highest setting, the most "
                             "explicit ones don't play.");
    s.min = 0;
    s.max = 2;
    // Steps of (2 - 0) / 20 = 0.1, which matches the one decimal shown in the readout and the
    // bubble.
    s.positions = 20;
    s.startCaption = QStringLiteral("Off");
    s.readout = oneDecimal;
    s.bubble = oneDecimal;
    // The slider's value is sent as it is. The other two kinds pass it through a function that
    // corrects it first.
    s.outgoing = [](double v) { return v; };
    s.readFailure = longFor(QStringLiteral("read the content filter"));
    s.readFailureFallback = QStringLiteral("Couldn't read the content filter. Try again.");
    s.writeFailure = longFor(QStringLiteral("update the content filter"));
    keyed(s, QStringLiteral("content-filter-section"), QStringLiteral("content-filter"));
    s.read = &WebSocketService::getContentFilterStrength;
    s.write = &WebSocketService::setContentFilterStrength;
    return s;
}

RealRowKind varietyRow()
{
    RealRowKind s;
    s.title = QStringLiteral("Variety");
    s.about = QStringLiteral("How much each mix changes things up. Higher values pick more different songs and "
                             "sections from one mix to the next.");
    s.min = 0;
    s.max = 1;
    // Steps of 1 / 20 = 0.05 between stops.
    s.positions = 20;
    s.startCaption = QStringLiteral("Low");
    s.endCaption = QStringLiteral("High");
    s.captionsBelow = true;
    s.bubble = varietyPercent;
    // Until a value has arrived, the row shows its title and description without the slider. The
    // user therefore cannot change a setting whose current value is unknown.
    s.hiddenUntilLoaded = true;
    s.outgoing = legalVariety;
    s.readFailure = [](const std::exception_ptr &e, bool c) {
        return ProductCopy::settingsVarietyReadFailed(failureReasonFor(e, c));
    };
    s.readFailureFallback = QStringLiteral("Couldn't read the variety setting. Try again.");
    s.writeFailure = [](const std::exception_ptr &e, bool c) {
        return ProductCopy::settingsVarietyUpdateFailed(failureReasonFor(e, c));
    };
    keyed(s, QStringLiteral("variety-section"), QStringLiteral("variety"));
    s.read = &WebSocketService::getVariety;
    s.write = &WebSocketService::setVariety;
    return s;
}

RealRowKind masterGainRow()
{
    RealRowKind s;
    s.title = QStringLiteral("Master volume");
    s.about = QStringLiteral("Sets the overall volume. 0 dB keeps the original level, and the maximum is +6 dB.");
    s.min = -60;
    s.max = 6;
    // 66 positions over the 66 dB from -60 to +6 make one position 1 dB, so 0 dB sits at position
    // 60. Changing either end without this count would give fractional steps.
    s.positions = 66;
    s.startCaption = QStringLiteral("Mute");
    s.readout = formatDb;
    s.bubble = formatDb;
    // The slider stays off until the first value is in. This also matters for skipUnchanged, which
    // compares with m_value: before a read that is just the initial 0, not the engine's level.
    s.liveOnlyOnceLoaded = true;
    s.spinnerUntilLoaded = true;
    s.clearFailedBeforeRead = true;
    // While a write is in flight, needsRead() answers no, so a reconnect does not start a read
    // beside it.
    s.readWaitsForWrite = true;
    s.skipUnchanged = true;
    s.writeMarksLoaded = true;
    s.outgoing = clampDb;
    s.readFailure = longFor(QStringLiteral("read this setting"));
    s.readFailureFallback = ProductCopy::failureUnexplained(QStringLiteral("read this setting"));
    s.writeFailure = longFor(QStringLiteral("update master volume"));
    keyed(s, QStringLiteral("master-gain-row"), QStringLiteral("master-gain"));
    s.spinnerKey = QStringLiteral("master-gain-loading");
    s.read = &WebSocketService::getMasterGain;
    s.write = &WebSocketService::setMasterGain;
    return s;
}

RealSettingRow::RealSettingRow(const SettingsContext &context, RealRowKind kind, QWidget *parent)
    : EngineRow(context, parent)
    , m_kind(std::move(kind))
{
    setObjectName(m_kind.sectionKey);
    QVBoxLayout *column = settingsColumn(this);
    column->addWidget(settingsTitle(m_kind.title, this));
    column->addWidget(settingsText(m_kind.about, this));

    // The failure box and the control box take turns: refresh() shows the first after a failed
    // read and the second otherwise.
    m_failureBox = new QWidget(this);
    QVBoxLayout *failure = settingsColumn(m_failureBox);
    m_failureText = settingsColoredText({}, kSettingsRed, m_failureBox);
    failure->addWidget(m_failureText);
    QPushButton *retryButton = settingsButton(QStringLiteral("Try again"), m_kind.retryKey, m_failureBox);
    connect(retryButton, &QPushButton::clicked, this, [this] {
        // The failure is cleared and redrawn before the new read starts, so the red text goes away
        // at the click and not when the answer arrives.
        m_readFailed = false;
        m_readFailureText.reset();
        refresh();
        retry();
    });
    failure->addWidget(retryButton, 0, Qt::AlignLeft);
    column->addWidget(m_failureBox);

    m_controlBox = new QWidget(this);
    QVBoxLayout *control = settingsColumn(m_controlBox);
    auto *row = new QHBoxLayout;
    if (!m_kind.captionsBelow && !m_kind.startCaption.isEmpty())
        row->addWidget(settingsText(m_kind.startCaption, m_controlBox));
    // The distance between two stops: variety gives (1 - 0) / 20 = 0.05. Positions must not be
    // zero.
    const double step = (m_kind.max - m_kind.min) / m_kind.positions;
    m_slider = new SettingSlider(m_kind.min, step, m_kind.positions, m_kind.bubble, m_controlBox);
    m_slider->setObjectName(m_kind.sliderKey);
    m_slider->setAccessibleName(m_kind.title);
    row->addWidget(m_slider, 1);
    // Without a readout function no label is created and m_readout stays null, so later uses test
    // the pointer first. The spinner and the text under the control work the same way.
    if (m_kind.readout) {
        m_readout = makePlainLabel({}, m_controlBox);
        m_readout->setObjectName(m_kind.readoutKey);
        m_readout->setStyleSheet(QStringLiteral("color: white;"));
        m_readout->setMinimumWidth(64);
        row->addWidget(m_readout);
    }
    if (m_kind.spinnerUntilLoaded) {
        m_spinner = smallSpinner(m_kind.spinnerKey, m_controlBox);
        row->addWidget(m_spinner);
    }
    control->addLayout(row);
    if (m_kind.captionsBelow) {
        m_captionsBelow = new QWidget(m_controlBox);
        auto *captions = new QHBoxLayout(m_captionsBelow);
        captions->setContentsMargins(0, 0, 0, 0);
        captions->addWidget(settingsText(m_kind.startCaption, m_captionsBelow));
        captions->addStretch(1);
        captions->addWidget(settingsText(m_kind.endCaption, m_captionsBelow));
        control->addWidget(m_captionsBelow);
    }
    column->addWidget(m_controlBox);
    if (!m_kind.under.isEmpty()) {
        m_under = settingsText(m_kind.under, this);
        column->addWidget(m_under);
    }

    // A drag changes only what is shown and sends nothing. m_shown follows the handle so that a
    // refresh during the drag, for instance when a read completes with a failure, does not draw an
    // older value.
    connect(m_slider, &SettingSlider::dragged, this, [this](double v) {
        m_shown = clamp(v);
        if (m_readout)
            m_readout->setText(m_kind.readout(m_shown));
    });
    connect(m_slider, &SettingSlider::changeEnded, this,
            [this](double v) { fireAndForget(writeValue(v), QStringLiteral("settings row write")); });
    // This must come last, since it runs refresh() on the widgets created above.
    start();
}

double RealSettingRow::clamp(double v) const
{
    // Engine replies pass through here before they are stored, so a master volume of -72 would be
    // kept and shown as -60.
    return std::clamp(v, m_kind.min, m_kind.max);
}

bool RealSettingRow::needsRead() const
{
    return !m_loaded && !(m_kind.readWaitsForWrite && m_saving);
}

void RealSettingRow::refresh()
{
    if (!isHost()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    // After a failed read, the specific wording is used if there is one, and the kind's fallback
    // sentence if not.
    const bool failed = m_readFailed;
    m_failureBox->setVisible(failed);
    if (failed)
        m_failureText->setText(m_readFailureText.value_or(m_kind.readFailureFallback));
    m_controlBox->setVisible(!failed && (!m_kind.hiddenUntilLoaded || m_loaded));
    if (m_under)
        m_under->setVisible(!failed);
    // A running write turns the slider off, so a second change cannot overtake the first. Kinds
    // with liveOnlyOnceLoaded also keep it off until a value is known.
    const bool live = !m_saving && (!m_kind.liveOnlyOnceLoaded || m_loaded);
    setLiveKeepingFocus(m_slider, live);
    m_slider->showValue(m_shown);
    if (m_readout) {
        m_readout->setText(m_kind.readout(m_shown));
        // For a kind with a spinner, the number stays hidden while the spinner runs, because
        // m_shown is still only the initial 0. Kinds without a spinner show the number from the
        // start.
        m_readout->setVisible(!m_spinner || m_loaded);
    }
    if (m_spinner)
        m_spinner->setVisible(!m_loaded);
}

QCoro::Task<> RealSettingRow::readRow()
{
    if (m_loaded || !isHost() || !m_link)
        co_return;
    // Only kinds that ask for it drop an old failure here, which brings back the control and its
    // spinner during the read. For the others, the failure text stays up until an answer replaces
    // it.
    if (m_kind.clearFailedBeforeRead && m_readFailed) {
        m_readFailed = false;
        refresh();
    }
    QPointer<RealSettingRow> self(this);
    // The slot lives in the coroutine's frame, so the pointer handed to the link remains valid
    // throughout the wait.
    FailureSlot failure;
    auto reading = (m_link->*m_kind.read)(&failure);
    const std::optional<double> answer = co_await std::move(reading);
    // Nothing of the row may be touched after the wait until this check has passed.
    if (!self)
        co_return;
    if (answer) {
        m_loaded = true;
        m_readFailed = false;
        m_readFailureText.reset();
        m_value = clamp(*answer);
        m_shown = m_value;
    } else {
        m_readFailed = true;
        // The connection is examined now, after the failure, while writeValue() notes it before
        // sending.
        m_readFailureText = m_kind.readFailure(failure.error, connected());
    }
    refresh();
}

QCoro::Task<> RealSettingRow::writeValue(double end)
{
    // One write at a time: a change that arrives during another write, or with no link, is not
    // sent or queued.
    if (m_saving || !m_link)
        co_return;
    const double sent = m_kind.outgoing(end);
    // Dragging from -3 to 5 and back to -3 ends here without a write. The redraw still runs, to
    // put the handle and readout back on the stored value.
    if (m_kind.skipUnchanged && sent == m_value) {
        m_shown = m_value;
        refresh();
        co_return;
    }
    QPointer<RealSettingRow> self(this);
    // Noted before sending, so the failure text is worded by the link's state when the user made
    // the change, even if it drops during the wait.
    const bool wasConnected = connected();
    m_saving = true;
    // The new value is shown at once, while m_value keeps the last confirmed one for the way back.
    m_shown = sent;
    refresh();
    FailureSlot failure;
    auto writing = (m_link->*m_kind.write)(sent, &failure);
    const std::optional<double> echo = co_await std::move(writing);
    if (!self)
        co_return;
    m_saving = false;
    if (echo) {
        // The engine's echo wins over what was sent. If variety sends 0.5 and the echo is 0.45,
        // the handle moves from stop 10 to stop 9.
        m_value = clamp(*echo);
        m_shown = m_value;
        if (m_kind.writeMarksLoaded)
            m_loaded = true;
        refresh();
        co_return;
    }
    // The write failed, so the row returns to the last confirmed value, or to the initial 0 if
    // none was ever read or written.
    m_shown = m_value;
    refresh();
    settingsSnack(this, m_kind.writeFailure(failure.error, wasConnected), m_kind.writeNotice);
}

// ---------------------------------------------------------------- prefer English

PreferEnglishSection::PreferEnglishSection(const SettingsContext &context, QWidget *parent)
    : EngineRow(context, parent)
{
    setObjectName(QStringLiteral("prefer-english-section"));
    QVBoxLayout *column = settingsColumn(this);
    m_switch = settingsSwitch(QStringLiteral("Prefer English vocals"), QStringLiteral("prefer-english-switch"), this);
    column->addWidget(m_switch);
    m_failureBox = new QWidget(this);
    QVBoxLayout *failure = settingsColumn(m_failureBox);
    // The switch carries the row's name as its own label and is hidden after a failed read, so the
    // failure box needs a title of its own.
    failure->addWidget(settingsTitle(QStringLiteral("Prefer English vocals"), m_failureBox));
    m_failureText = settingsColoredText({}, kSettingsRed, m_failureBox);
    failure->addWidget(m_failureText);
    QPushButton *retryButton =
        settingsButton(QStringLiteral("Try again"), QStringLiteral("prefer-english-retry"), m_failureBox);
    connect(retryButton, &QPushButton::clicked, this, [this] {
        m_readFailed = false;
        m_readFailureText.reset();
        refresh();
        retry();
    });
    failure->addWidget(retryButton, 0, Qt::AlignLeft);
    column->addWidget(m_failureBox);
    m_under = settingsText(QStringLiteral("When on, Tavolune picks vocals sung in English more often. Other languages "
                                          "can still play when they fit the mix."),
                           this);
    column->addWidget(m_under);
    // QCheckBox emits clicked for the user's action and not when code sets the state, so showing
    // an engine value does not trigger a write.
    connect(m_switch, &QCheckBox::clicked, this,
            [this](bool on) { fireAndForget(write(on), QStringLiteral("settings row write")); });
    start();
}

void PreferEnglishSection::onMixStoreChanged()
{
    // This row reads the whole store, so any change redraws it.
    m_wasHost = isHost();
    refresh();
}

void PreferEnglishSection::refresh()
{
    if (!isHost()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    m_failureBox->setVisible(m_readFailed);
    m_switch->setVisible(!m_readFailed);
    m_under->setVisible(!m_readFailed);
    if (m_readFailed)
        m_failureText->setText(
            m_readFailureText.value_or(QStringLiteral("Couldn't read the language preference. Try again.")));
    showSwitchState(m_switch, m_shown);
    // The switch becomes usable only after a successful read, so the initial "on" is never taken
    // as the user's choice.
    setLiveKeepingFocus(m_switch, m_loaded && !m_saving);
}

QCoro::Task<> PreferEnglishSection::readRow()
{
    if (m_loaded || !isHost() || !m_link)
        co_return;
    QPointer<PreferEnglishSection> self(this);
    FailureSlot failure;
    auto reading = m_link->getPreferEnglish(&failure);
    const std::optional<bool> answer = co_await std::move(reading);
    if (!self)
        co_return;
    if (answer) {
        m_loaded = true;
        m_readFailed = false;
        m_readFailureText.reset();
        m_value = m_shown = *answer;
    } else {
        m_readFailed = true;
        m_readFailureText = longFailure(failure.error, connected(), QStringLiteral("read the language preference"));
    }
    refresh();
}

QCoro::Task<> PreferEnglishSection::write(bool on)
{
    if (m_saving || !m_link) {
        // The checkbox has already flipped by the time clicked arrives, so a refused change must
        // be redrawn back to m_shown.
        refresh();
        co_return;
    }
    QPointer<PreferEnglishSection> self(this);
    const bool wasConnected = connected();
    m_saving = true;
    m_shown = on;
    refresh();
    FailureSlot failure;
    auto writing = m_link->setPreferEnglish(on, &failure);
    const std::optional<bool> echo = co_await std::move(writing);
    if (!self)
        co_return;
    m_saving = false;
    if (echo) {
        m_value = m_shown = *echo;
        refresh();
        co_return;
    }
    // A click reverses the switch, so the state before it is the opposite of the one requested.
    m_shown = !on;
    refresh();
    settingsSnack(this, ProductCopy::settingsPreferEnglishSaveFailed(failureReasonFor(failure.error, wasConnected)));
}

// ---------------------------------------------------------------- mix quality

/// The row's listener in the link's one mix-quality slot; the row finds its own by `owner`.
struct MixQualityBroadcast
{
    // Turns null when the row is destroyed, so a late push from the engine does nothing instead of
    // reaching a dead row.
    QPointer<MixQualitySection> row;
    // Serves as an identity for the destructor to compare and is never dereferenced.
    const void *owner = nullptr;
    void operator()(const QString &tier) const
    {
        if (row)
            row->onBroadcast(tier);
    }
};

MixQualitySection::MixQualitySection(const SettingsContext &context, QWidget *parent)
    : EngineRow(context, parent)
{
    setObjectName(QStringLiteral("mix-quality-section"));
    QVBoxLayout *column = settingsColumn(this);
    column->addWidget(settingsTitle(QStringLiteral("Mix quality"), this));
    column->addWidget(settingsText(QStringLiteral("Higher settings let mixes draw on more of your library, but use "
                                                  "more memory and processing power."),
                                   this));
    // With min 0 and step 1, the slider's value is the tier's index itself. The largest index is
    // one less than the number of tiers.
    m_slider = new SettingSlider(0, 1, kMixQualityTierCount - 1,
                                 [](double p) { return tierLabel(static_cast<int>(std::lround(p))); }, this);
    m_slider->setObjectName(QStringLiteral("mix-quality-slider"));
    m_slider->setAccessibleName(QStringLiteral("Mix quality"));
    column->addWidget(m_slider);
    auto *stops = new QHBoxLayout;
    for (int i = 0; i < kMixQualityTierCount; ++i) {
        QLabel *stop = settingsText(tierLabel(i), this, QStringLiteral("mix-quality-stop-%1").arg(i));
        stop->setWordWrap(false);
        // The first label lines up with the left end of the slider and the last with the right
        // end; those between are centred in their equal shares of the width.
        stop->setAlignment(i == 0 ? Qt::AlignLeft : i == kMixQualityTierCount - 1 ? Qt::AlignRight : Qt::AlignCenter);
        stops->addWidget(stop, 1);
    }
    column->addLayout(stops);
    column->addWidget(new MixQualitySupplyNotice(context.stores.mixStatus, this));
    connect(m_slider, &SettingSlider::changeEnded, this, [this](double p) {
        fireAndForget(write(static_cast<int>(std::lround(p))), QStringLiteral("settings row write"));
    });
    start();
}

MixQualitySection::~MixQualitySection()
{
    if (!m_link)
        return;
    // The link has a single slot, and a newer row may have replaced this one's listener. Clearing
    // without comparing the owner would cut that row off from the engine's pushes.
    if (const auto *mine = m_link->mixQualityListener.target<MixQualityBroadcast>(); mine && mine->owner == this)
        m_link->mixQualityListener = nullptr;
}

void MixQualitySection::refresh()
{
    if (!isHost()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    setLiveKeepingFocus(m_slider, !m_saving);
    m_slider->showValue(tierToPosition(m_tier));
}

void MixQualitySection::onBroadcast(const QString &tier)
{
    // A tier this client does not know is dropped whole: it neither moves the slider nor reaches
    // the stored preference.
    if (!isMixQualityTier(tier))
        return;
    m_tier = tier;
    // Marks the value as known, so a read still waiting for its answer discards it in favour of
    // this push.
    m_loaded = true;
    refresh();
    fireAndForget(writePersistedTier(tier), QStringLiteral("settings mix quality"));
}

QCoro::Task<> MixQualitySection::readRow()
{
    if (m_loaded || !isHost() || !m_link)
        co_return;
    // Registered before the first request goes out, so a push that arrives during the read is not
    // missed. The flag keeps later reads from taking the slot again.
    if (!m_registered) {
        m_registered = true;
        m_link->mixQualityListener = MixQualityBroadcast{this, this};
    }
    QPointer<MixQualitySection> self(this);
    auto reading = m_link->getMixQuality();
    const std::optional<QString> answer = co_await std::move(reading);
    // If a push or a write's echo set the tier during the wait, this answer may be older and must
    // not replace it.
    if (!self || m_loaded)
        co_return;
    if (answer && isMixQualityTier(*answer)) {
        m_tier = *answer;
        m_loaded = true;
        refresh();
        co_return;
    }
    auto stored = readPersistedTier();
    const std::optional<QString> persisted = co_await std::move(stored);
    if (!self || m_loaded)
        co_return;
    m_tier = persisted.value_or(QStringLiteral("medium"));
    refresh();
}

QCoro::Task<> MixQualitySection::write(int position)
{
    const QString tier = positionToTier(position);
    // Nothing to send, or no way to send it now. The redraw puts the handle back on m_tier, which
    // matters when the user moved it during a write or without a link.
    if (tier == m_tier || m_saving || !m_link) {
        refresh();
        co_return;
    }
    QPointer<MixQualitySection> self(this);
    const bool wasConnected = connected();
    m_saving = true;
    // m_tier has not changed yet, so unlike the other slider rows this one shows the old tier,
    // turned off, until the echo arrives.
    refresh();
    FailureSlot failure;
    auto writing = m_link->setMixQuality(tier, &failure);
    const std::optional<QString> echo = co_await std::move(writing);
    if (!self)
        co_return;
    m_saving = false;
    if (echo) {
        m_tier = isMixQualityTier(*echo) ? *echo : QStringLiteral("medium");
        m_loaded = true;
        refresh();
        fireAndForget(writePersistedTier(*echo), QStringLiteral("settings mix quality"));
        co_return;
    }
    // m_tier was never changed for this attempt, so there is no value to restore; the redraw just
    // makes the slider usable again.
    refresh();
    settingsSnack(this, longFailure(failure.error, wasConnected, QStringLiteral("update mix quality")),
                  std::chrono::seconds(3));
}

QCoro::Task<std::optional<QString>> MixQualitySection::readPersistedTier()
{
    if (!m_preferences)
        co_return std::nullopt;
    std::optional<QString> stored;
    try {
        auto reading = migratedGetString(*m_preferences, kMixQualityKey);
        stored = co_await std::move(reading);
    } catch (const std::exception &) {
        // A preference that cannot be read counts as absent, so the caller goes on to its default
        // instead of failing the row's read.
        stored.reset();
    }
    // A stored word that is not a tier is treated as absent too, since the caller shows the result
    // without checking it.
    if (stored && !isMixQualityTier(*stored))
        stored.reset();
    co_return stored;
}

// The tier is taken by value because the coroutine may go on after the caller's string is gone.
QCoro::Task<> MixQualitySection::writePersistedTier(QString tier)
{
    // Copied to a local because callers do not wait for this coroutine, and the row may be
    // destroyed during the wait below. The tier can then still be stored without touching the row,
    // provided the preferences object outlives the write.
    Preferences *preferences = m_preferences;
    if (!preferences)
        co_return;
    auto migrating = migrateLegacyPrefKey(*preferences, kMixQualityKey);
    // The migration must finish first, so that the new tier is the later of the two writes to the
    // key.
    co_await std::move(migrating);
    preferences->setString(kMixQualityKey, tier);
    preferences->sync();
}

// ---------------------------------------------------------------- group

EngineRowsGroup::EngineRowsGroup(const SettingsContext &context, QWidget *parent)
    : QWidget(parent)
{
    QVBoxLayout *column = settingsColumn(this);
    column->setSpacing(16);
    // The order of these calls is the order on screen. The layout needs no host check of its own,
    // because each row hides itself when this client is not the host.
    column->addWidget(new RealSettingRow(context, contentFilterRow(), this));
    column->addWidget(new PreferEnglishSection(context, this));
    column->addWidget(new MixQualitySection(context, this));
    column->addWidget(new RealSettingRow(context, varietyRow(), this));
    column->addWidget(new RealSettingRow(context, masterGainRow(), this));
}
