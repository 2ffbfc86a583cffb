#pragma once

#include "widgets/settings/settings_context.h"

#include <QPointer>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

class MixStore;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class RefetchOnReconnect;
class WebSocketService;
struct FailureSlot;

/// An integer slider over a real-valued setting. The shown value follows a drag; a change ends at the
/// release of the mouse (one change per press, on the handle or the track, where a press on the track
/// moves the handle there), or at once for a change by the keys. While dragging, the value's text
/// floats by the handle as a tooltip.
class SettingSlider : public QSlider
{
    Q_OBJECT
public:
    SettingSlider(double min, double step, int positions, std::function<QString(double)> bubble, QWidget *parent);
    [[nodiscard]] double valueAt(int position) const { return m_min + position * m_step; }
    [[nodiscard]] double shownValue() const { return valueAt(value()); }
    /// Moves the handle to the nearest position without reporting a change.
    void showValue(double value);

signals:
    void dragged(double value);
    void changeEnded(double value);

protected:
    /// Without focus the wheel belongs to the panel around: scrolling past a slider must not change it.
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void showBubble();

    double m_min;
    double m_step;
    std::function<QString(double)> m_bubble;
    /// The left button went down on the slider and has not come up yet.
    bool m_pressed = false;
};

/// What every engine-backed row shares: it shows only while this client is the host, reads its
/// value after its first frame and again when the link becomes usable while it still needs one, and
/// words failures by their cause.
class EngineRow : public QWidget
{
    Q_OBJECT
public:
    EngineRow(const SettingsContext &context, QWidget *parent);
    ~EngineRow() override;
    [[nodiscard]] bool isHost() const;

protected:
    /// Call at the end of the subclass's constructor.
    void start();
    virtual QCoro::Task<> readRow() = 0;
    [[nodiscard]] virtual bool needsRead() const = 0;
    virtual void refresh() = 0;
    /// The rows that watch only the connection class refresh when it changes; the English row on
    /// every change.
    virtual void onMixStoreChanged();
    [[nodiscard]] bool connected() const;
    void retry();

    QPointer<WebSocketService> m_link;
    QPointer<MixStore> m_mix;
    Preferences *m_preferences = nullptr;
    RefetchOnReconnect *m_refetch = nullptr;
    bool m_wasHost = false;
};

/// The table that tells the content filter, variety and master volume rows apart.
struct RealRowKind
{
    QString title;
    QString about;
    QString under; ///< empty: no text under the control
    double min = 0;
    double max = 1;
    int positions = 10;
    QString startCaption;
    QString endCaption;
    bool captionsBelow = false; ///< "Low" and "High" under the ends instead of beside them
    std::function<QString(double)> readout; ///< empty: no readout
    std::function<QString(double)> bubble;
    bool liveOnlyOnceLoaded = false;
    bool hiddenUntilLoaded = false;
    bool spinnerUntilLoaded = false;
    bool clearFailedBeforeRead = false;
    bool readWaitsForWrite = false;
    bool skipUnchanged = false;
    bool writeMarksLoaded = false;
    std::function<double(double)> outgoing;
    std::function<QString(const std::exception_ptr &, bool connected)> readFailure;
    QString readFailureFallback;
    std::function<QString(const std::exception_ptr &, bool connected)> writeFailure;
    std::chrono::milliseconds writeNotice{3000};
    QString sectionKey;
    QString sliderKey;
    QString retryKey;
    QString readoutKey;
    QString spinnerKey;
    QCoro::Task<std::optional<double>> (WebSocketService::*read)(FailureSlot *) = nullptr;
    QCoro::Task<std::optional<double>> (WebSocketService::*write)(double, FailureSlot *) = nullptr;
};
[[nodiscard]] RealRowKind contentFilterRow();
[[nodiscard]] RealRowKind varietyRow();
[[nodiscard]] RealRowKind masterGainRow();

/// A slider row over one real-valued engine setting.
class RealSettingRow : public EngineRow
{
    Q_OBJECT
public:
    RealSettingRow(const SettingsContext &context, RealRowKind kind, QWidget *parent = nullptr);
    [[nodiscard]] double value() const { return m_value; }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] bool saving() const { return m_saving; }

protected:
    QCoro::Task<> readRow() override;
    [[nodiscard]] bool needsRead() const override;
    void refresh() override;

private:
    QCoro::Task<> writeValue(double end);
    [[nodiscard]] double clamp(double v) const;

    RealRowKind m_kind;
    double m_value = 0;
    double m_shown = 0;
    bool m_saving = false;
    bool m_loaded = false;
    bool m_readFailed = false;
    std::optional<QString> m_readFailureText;

    QWidget *m_failureBox;
    QLabel *m_failureText;
    QWidget *m_controlBox;
    SettingSlider *m_slider;
    QLabel *m_readout = nullptr;
    QProgressBar *m_spinner = nullptr;
    QWidget *m_captionsBelow = nullptr;
    QLabel *m_under = nullptr;
};

/// "Prefer English vocals": a switch over the engine's language preference.
class PreferEnglishSection : public EngineRow
{
    Q_OBJECT
public:
    explicit PreferEnglishSection(const SettingsContext &context, QWidget *parent = nullptr);

protected:
    QCoro::Task<> readRow() override;
    [[nodiscard]] bool needsRead() const override { return !m_loaded; }
    void refresh() override;
    void onMixStoreChanged() override;

private:
    QCoro::Task<> write(bool on);

    bool m_value = true;
    bool m_shown = true;
    bool m_saving = false;
    bool m_loaded = false;
    bool m_readFailed = false;
    std::optional<QString> m_readFailureText;
    QCheckBox *m_switch;
    QWidget *m_failureBox;
    QLabel *m_failureText;
    QLabel *m_under;
};

/// "Mix quality": five tiers on a slider; the engine's pushes move it, and the last tier is kept on
/// this device for when the engine cannot be read.
class MixQualitySection : public EngineRow
{
    Q_OBJECT
public:
    explicit MixQualitySection(const SettingsContext &context, QWidget *parent = nullptr);
    ~MixQualitySection() override;
    [[nodiscard]] const QString &tier() const { return m_tier; }
    [[nodiscard]] bool loaded() const { return m_loaded; }

protected:
    QCoro::Task<> readRow() override;
    [[nodiscard]] bool needsRead() const override { return !m_loaded && !m_saving; }
    void refresh() override;

private:
    friend struct MixQualityBroadcast;
    void onBroadcast(const QString &tier);
    QCoro::Task<> write(int position);
    QCoro::Task<std::optional<QString>> readPersistedTier();
    QCoro::Task<> writePersistedTier(QString tier);

    QString m_tier = QStringLiteral("medium");
    bool m_saving = false;
    bool m_loaded = false;
    bool m_registered = false;
    SettingSlider *m_slider;
};

/// The five engine-backed rows in their order.
class EngineRowsGroup : public QWidget
{
    Q_OBJECT
public:
    explicit EngineRowsGroup(const SettingsContext &context, QWidget *parent = nullptr);
};
