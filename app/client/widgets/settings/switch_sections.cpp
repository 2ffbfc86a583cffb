/*
 * Builds the settings rows that hold switches and keeps each switch in step with the object that
 * owns its value. Control runs both ways: a flip calls the tips switch, the expert preference or
 * the host link, and a `changed` signal comes back and corrects the switch in place. Expert mode
 * and cue mode share one section, which is drawn again only when the set of offered switches
 * differs from the one on screen. The sources are held in guarded pointers, so they are tested
 * before use.
 */
#include "widgets/settings/switch_sections.h"

#include "models/connection_class.h"
#include "services/engine_link/websocket_service.h"
#include "services/tutorial/tutorial_controller.h"
#include "state/mix/mix_store.h"
#include "state/preference_flags.h"
#include "state/tips_switch.h"
#include "widgets/settings/settings_kit.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>


// The dedicated switch wins when both are set. With neither set the result is null, which
// `TipsSection` takes as a reason to hide.
TipsSwitch *tipsSwitchOf(const AppStores &stores)
{
    return stores.tips ? stores.tips : stores.tutorial;
}

TipsSection::TipsSection(TipsSwitch *tips, QWidget *parent)
    : QWidget(parent)
    , m_tips(tips)
{
    setObjectName(QStringLiteral("settings-tips"));
    QVBoxLayout *column = settingsColumn(this);
    setVisible(m_tips != nullptr);
    // Without a switch `m_switch` stays null; returning here also keeps the handler below, which
    // dereferences it, from being connected.
    if (!m_tips)
        return;
    column->addWidget(settingsTitle(QStringLiteral("Tips"), this));
    // The flip handler is stored in the widget and may run after the tips object is gone, so it
    // holds a guarded copy, not a raw pointer.
    QPointer<TipsSwitch> guarded = m_tips;
    m_switch = settingsSwitch(QStringLiteral("Show tips as you go"), QStringLiteral("tutorial_tips_switch"),
                              m_tips->tipsEnabled(), SwitchFlip::Moves,
                              [guarded](bool on) {
                                  if (guarded)
                                      guarded->setTipsEnabled(on);
                              },
                              this);
    column->addWidget(m_switch);
    column->addWidget(settingsText(QStringLiteral("When this is off, tips stay hidden on this device."), this));
    // The tutorial tells of every change of its own (several a second while a tip shows): the switch is
    // set in place, so the row keeps its focus.
    connect(m_tips, &TipsSwitch::changed, this, [this] {
        if (m_tips && m_switch->isChecked() != m_tips->tipsEnabled())
            showSwitchState(m_switch, m_tips->tipsEnabled());
    });
}

ListenViewSection::ListenViewSection(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settings-listen-view"));
    setFixedHeight(0);
}

LiveMixOrientationSection::LiveMixOrientationSection(LiveMixOrientationPreference *, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settings-orientation"));
    setFixedHeight(0);
}

// The pointers are copied out of the context, which need not outlive this call. Either signal can
// change both the offered switches and their values, so both lead to the same `refresh`, and the
// last call here makes the first drawing.
ExpertModeSection::ExpertModeSection(const SettingsContext &context, QWidget *parent)
    : QWidget(parent)
    , m_expert(context.stores.expertMode)
    , m_mix(context.stores.mixStore)
    , m_link(context.link)
    , m_column(settingsColumn(this))
{
    setObjectName(QStringLiteral("settings-live-mix"));
    if (m_expert)
        connect(m_expert, &PreferenceFlag::changed, this, &ExpertModeSection::refresh);
    if (m_mix)
        connect(m_mix, &MixStore::changed, this, &ExpertModeSection::refresh);
    refresh();
}

// Without a mix store nobody counts as a guest, so the preference alone decides. A connection
// class that is neither host nor guest is offered the switch too.
bool ExpertModeSection::expertOffered() const
{
    const bool guest = m_mix && m_mix->connection().connectionClass == ConnectionClass::Guest;
    return m_expert && !guest;
}

// Stricter than `expertOffered`: the class must be exactly host, and the cue mode must be known,
// so the switch has a real value to show. A true result also proves `m_mix` is set, which
// `refresh` relies on when it reads the mode.
bool ExpertModeSection::cueModeOffered() const
{
    return m_mix && m_mix->connection().connectionClass == ConnectionClass::Host &&
           m_mix->connection().hostSupportsCueMode && m_mix->cueModeFacts().cueModeKnown;
}

void ExpertModeSection::refresh()
{
    const bool expert = expertOffered();
    const bool cue = cueModeOffered();
    // The store changes with every playback report: redraw only what moved.
    auto *expertSwitch = findChild<QCheckBox *>(QStringLiteral("expert-mode-switch"));
    auto *cueSwitch = findChild<QCheckBox *>(QStringLiteral("cue-mode-switch"));
    // Compares what is on screen with what is offered. If only the expert switch exists and cue
    // mode becomes available, the second half is false against true, and the section is built
    // anew.
    if ((expertSwitch != nullptr) == expert && (cueSwitch != nullptr) == cue) {
        if (expertSwitch)
            showSwitchState(expertSwitch, m_expert->value());
        if (cueSwitch)
            showSwitchState(cueSwitch, m_mix->cueMode());
        return;
    }
    clearLayout(m_column);
    setVisible(expert || cue);
    if (!expert && !cue)
        return;
    m_column->addWidget(settingsTitle(QStringLiteral("Live Mix"), this));
    if (expert) {
        QPointer<ExpertModePreference> preference = m_expert;
        m_column->addWidget(settingsSwitch(QStringLiteral("Expert mode"), QStringLiteral("expert-mode-switch"),
                                           m_expert->value(), SwitchFlip::Moves,
                                           [preference](bool on) {
                                               if (preference)
                                                   preference->setEnabled(on);
                                           },
                                           this));
        m_column->addWidget(settingsText(QStringLiteral("Adds the upcoming sections and more controls to Live Mix."), this));
    }
    if (cue) {
        // The gap only parts the two blocks; a cue switch on its own follows the title directly.
        if (expert)
            m_column->addSpacing(12);
        m_column->addWidget(settingsSwitch(QStringLiteral("Cue mode"), QStringLiteral("cue-mode-switch"),
                                           m_mix->cueMode(), SwitchFlip::Moves,
                                           [this](bool on) { flipCueMode(on); }, this));
        m_column->addWidget(settingsText(QStringLiteral("Tap a vocal in Live Mix to turn it on or off. Added vocals "
                                                        "start off, and each song's own vocals start on."),
                                         this));
    }
}

// After a successful send nothing is set here; the store's next change brings the mode in through
// `refresh`. Without a link, or when the send returns false, the switch is put back to the store's
// value: flipped on while the store says off, it shows off again.
void ExpertModeSection::flipCueMode(bool on)
{
    if (m_link && m_link->sendCueModeSwitch(on))
        return;
    if (auto *cueSwitch = findChild<QCheckBox *>(QStringLiteral("cue-mode-switch")); cueSwitch && m_mix)
        showSwitchState(cueSwitch, m_mix->cueMode());
    settingsSnack(this, QStringLiteral("Not connected to the host. Try again once it's back."));
}
