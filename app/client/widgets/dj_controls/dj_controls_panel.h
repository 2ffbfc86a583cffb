#pragma once

#include "models/target_bpm_reading.h"
#include "state/deck/deck_layout.h"
#include "widgets/mix_deck/deck_scope.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QCheckBox;
class MixStartIntent;
class QVBoxLayout;
class QHBoxLayout;

/// "Skip back" and "Skip ahead": 8 downbeats each way, on the beat.
class SmoothSkipRow : public QWidget
{
    Q_OBJECT
public:
    SmoothSkipRow(const MixScreens &screens, QWidget *parent = nullptr);

private:
    void skip(double offset);
    MixScreens m_screens;
};

/// Moves the playhead to a typed downbeat. The field's text lives with the panel body.
class JumpToDownbeat : public QWidget
{
    Q_OBJECT
public:
    JumpToDownbeat(const MixScreens &screens, QString *text, QWidget *parent = nullptr);
    [[nodiscard]] QLineEdit *field() const { return m_field; }

private:
    void go();
    MixScreens m_screens;
    QString *m_text;
    QLineEdit *m_field;
};

/// How soon a change made now will be heard; rebuilt with the mix store.
class LiveCommitHorizonNotice : public QWidget
{
    Q_OBJECT
public:
    LiveCommitHorizonNotice(const MixScreens &screens, bool compact, bool plain, QWidget *parent = nullptr);

private:
    void refresh();
    MixScreens m_screens;
    bool m_compact;
    bool m_plain;
    QLabel *m_headline;
    QLabel *m_detail;
};

/// The mix's target tempo: Auto, or a fixed value between 40 and 220 the mix eases toward. Reads the
/// target each time it is shown.
class TargetBpmControl : public QWidget
{
    Q_OBJECT
public:
    TargetBpmControl(const MixScreens &screens, QWidget *parent = nullptr);

    [[nodiscard]] double stepBpm() const { return m_stepBpm; }
    [[nodiscard]] bool sending() const { return m_sending; }

private:
    QCoro::Task<> load();
    void send(std::optional<double> bpm);
    QCoro::Task<> runSend(std::optional<double> bpm);
    void step(double by);
    void refresh();

    MixScreens m_screens;
    bool m_loading = true;
    bool m_loadFailed = false;
    TargetBpmReading m_reading;
    double m_stepBpm = 120;
    bool m_sending = false;
    std::optional<QString> m_failureText;

    QLabel *m_spinner;
    QLabel *m_unavailable;
    QWidget *m_ready;
    QCheckBox *m_switch;
    QLabel *m_readout;
    QWidget *m_stepper;
    QLabel *m_value;
    QLabel *m_fixedNote;
    QLabel *m_autoNote;
};

/// The four health rows of the panel: ready, building, audio, playing.
class MixHealthRows : public QWidget
{
    Q_OBJECT
public:
    MixHealthRows(const MixScreens &screens, MixStartIntent *intent, QWidget *parent = nullptr);

private:
    void refresh();
    MixScreens m_screens;
    QPointer<MixStartIntent> m_intent;
    QWidget *m_rows = nullptr;
};

/// The panel's card: header with title or view tabs, and the row groups as the space allows.
class ControlsPanelBody : public QWidget
{
    Q_OBJECT
public:
    ControlsPanelBody(const MixScreens &screens, const MixDeckScope &scope, QSizeF size,
                      std::function<void()> onCollapse, QWidget *parent = nullptr);

    [[nodiscard]] int view() const { return m_view; }
    [[nodiscard]] ControlsPanelLayout layoutNow() const { return m_layout; }
    void setSize(QSizeF size);
    /// The header and the rows at their wanted height.
    [[nodiscard]] int naturalHeight() const;

signals:
    /// The rows want another height (a line appeared or went); the card fits itself again.
    void naturalHeightChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();

    MixScreens m_screens;
    MixDeckScope m_scope;
    QSizeF m_size;
    std::function<void()> m_onCollapse;
    int m_view = 0;
    QString m_jumpText = QStringLiteral("0");
    ControlsPanelLayout m_layout;
    QWidget *m_content = nullptr;
    QPointer<QWidget> m_rows;
};

/// The card of live-mix controls under the deck while the controller is open; a host's only.
class DjControlsPanel : public QWidget
{
    Q_OBJECT
public:
    DjControlsPanel(const MixScreens &screens, const MixDeckScope &scope, QWidget *parent = nullptr);

    [[nodiscard]] ControlsPanelBody *body() const { return m_body; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void sync();
    void giveFocusBack();
    [[nodiscard]] bool shownForHost() const;

    MixScreens m_screens;
    MixDeckScope m_scope;
    QPointer<ControlsPanelBody> m_body;
    QWidget *m_focus;
};
