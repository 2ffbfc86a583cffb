#pragma once

#include "widgets/settings/settings_context.h"

#include <QPointer>
#include <QWidget>

class ExpertModePreference;
class LiveMixOrientationPreference;
class MixStore;
class QCheckBox;
class QVBoxLayout;
class TipsSwitch;
class WebSocketService;

/// The tips switch the panel shows: the stores' own, else the tutorial controller, else none.
[[nodiscard]] TipsSwitch *tipsSwitchOf(const AppStores &stores);

/// "Tips": this device's tips switch; nothing without a tips switch.
class TipsSection : public QWidget
{
    Q_OBJECT
public:
    explicit TipsSection(TipsSwitch *tips, QWidget *parent = nullptr);

private:
    QPointer<TipsSwitch> m_tips;
    QCheckBox *m_switch = nullptr;
};

/// The listen view's section: the preference it needs is never provided, so it shows nothing.
class ListenViewSection : public QWidget
{
    Q_OBJECT
public:
    explicit ListenViewSection(QWidget *parent = nullptr);
};

/// The Live Mix orientation section: it follows the preference and shows nothing.
class LiveMixOrientationSection : public QWidget
{
    Q_OBJECT
public:
    explicit LiveMixOrientationSection(LiveMixOrientationPreference *preference, QWidget *parent = nullptr);
};

/// "Live Mix": expert mode for this device and the host's cue mode.
class ExpertModeSection : public QWidget
{
    Q_OBJECT
public:
    explicit ExpertModeSection(const SettingsContext &context, QWidget *parent = nullptr);

private:
    void refresh();
    [[nodiscard]] bool expertOffered() const;
    [[nodiscard]] bool cueModeOffered() const;
    void flipCueMode(bool on);

    QPointer<ExpertModePreference> m_expert;
    QPointer<MixStore> m_mix;
    QPointer<WebSocketService> m_link;
    QVBoxLayout *m_column;
};
