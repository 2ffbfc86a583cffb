/*
 * Shows how songs are prepared on the host and lets the host change it. ProcessingPostureStore
 * holds the values: its changed signal leads to refresh, which rebuilds the whole column from the
 * store, and the switches go through writeSetting to the store's setters. The section keeps no
 * copy of the posture, only whether the first read was started and whether a write is pending. It
 * is hidden for other connections and when there is no store.
 */
#include "widgets/settings/posture_section.h"

#include "kit/fatal_handler.h"
#include "models/connection_class.h"
#include "state/library/processing_posture_store.h"
#include "state/mix/mix_store.h"
#include "widgets/failures/failure_details.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/settings/settings_kit.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString qualityText(const std::optional<QString> &quality)
{
    // An empty optional equals none of these strings, so a missing quality ends in "Unknown" just
    // like an unfamiliar one.
    if (quality == QLatin1String("high"))
        return QStringLiteral("High");
    if (quality == QLatin1String("medium"))
        return QStringLiteral("Medium");
    if (quality == QLatin1String("low"))
        return QStringLiteral("Low");
    return QStringLiteral("Unknown");
}

QString deviceText(const ProcessingModelSelection &selection)
{
    // refresh runs as a slot, and Qt does not support exceptions that leave one. A label that
    // cannot be produced therefore costs one line of text and not the rebuild.
    try {
        return selection.deviceLabel();
    } catch (const std::exception &) {
        return QStringLiteral("Unknown");
    }
}

} // namespace

ProcessingPostureSection::ProcessingPostureSection(const SettingsContext &context, QWidget *parent)
    : QWidget(parent)
    , m_store(context.stores.processingPosture)
    , m_mix(context.stores.mixStore)
    , m_column(settingsColumn(this))
{
    setObjectName(QStringLiteral("processing-posture-section"));
    if (m_store)
        connect(m_store, &ProcessingPostureStore::changed, this, &ProcessingPostureSection::refresh);
    if (m_mix)
        connect(m_mix, &MixStore::changed, this, [this, host = isHost()]() mutable {
            if (isHost() == host)
                return;
            host = isHost();
            refresh();
        });
    refresh();
    afterFrame(this, [this] { maybeFetch(); });
}

bool ProcessingPostureSection::isHost() const
{
    return m_mix && m_mix->connection().connectionClass == ConnectionClass::Host;
}

void ProcessingPostureSection::maybeFetch()
{
    if (m_fetched || !isHost() || !m_store)
        return;
    // Set before the request starts, so a second call returns above even while the first read is
    // running. A read that failed is repeated by the "Try again" button, which asks the store
    // directly.
    m_fetched = true;
    fireAndForget(m_store->refresh(), QStringLiteral("settings posture read"));
}

QCheckBox *ProcessingPostureSection::addSwitch(const QString &label, const QString &key, Lever lever, bool on,
                                               QVBoxLayout *column)
{
    // The switch shows the host's posture; the re-read after the write moves it.
    QCheckBox *box = settingsSwitch(
        label, key, on, SwitchFlip::Holds,
        [this, lever](bool wanted) { fireAndForget(writeSetting(lever, wanted), QStringLiteral("settings posture write")); },
        this);
    // One pending write disables all the switches, matching the test of m_writing at the top of
    // writeSetting.
    box->setEnabled(!m_writing);
    column->addWidget(box);
    return box;
}

void ProcessingPostureSection::refresh()
{
    clearLayout(m_column);
    // The store is part of the condition because the code below dereferences it without another
    // test.
    const bool shown = isHost() && m_store;
    setVisible(shown);
    if (!shown)
        return;
    m_column->addWidget(settingsTitle(QStringLiteral("Song preparation"), this));
    m_column->addWidget(settingsText(QStringLiteral("How Tavolune prepares your songs for mashups."), this));
    const std::optional<ProcessingPosture> &posture = m_store->posture();
    // Three states follow: a posture is shown even if a failure is recorded too, a failure without
    // a posture gives the notice and the retry button, and neither of them means that the first
    // answer is still awaited.
    if (!posture) {
        if (const std::optional<QString> &failure = m_store->failure()) {
            auto *notice = new FailureNotice(QStringLiteral("Couldn't read the song preparation settings. Try again."),
                                             *failure, QStringLiteral("processing-posture-error"), kSettingsRed, 11,
                                             this);
            m_column->addWidget(notice);
            QPushButton *retry =
                settingsButton(QStringLiteral("Try again"), QStringLiteral("processing-posture-retry"), this);
            connect(retry, &QPushButton::clicked, this, [this] {
                if (m_store)
                    fireAndForget(m_store->refresh(), QStringLiteral("settings posture read"));
            });
            m_column->addWidget(retry, 0, Qt::AlignLeft);
        } else {
            m_column->addWidget(settingsText(QStringLiteral("Checking…"), this, QStringLiteral("processing-posture-error")));
        }
        return;
    }
    if (const auto &models = posture->processingModels) {
        auto *block = new QWidget(this);
        block->setObjectName(QStringLiteral("processing-model-settings"));
        QVBoxLayout *column = settingsColumn(block);
        const auto entry = [&](const QString &name, const ProcessingModelSelection &selection) {
            column->addWidget(settingsTitle(name, block));
            column->addWidget(settingsText(QStringLiteral("Quality: ") + qualityText(selection.qualityClass), block));
            column->addWidget(settingsText(QStringLiteral("Runs on: ") + deviceText(selection), block));
        };
        entry(QStringLiteral("Vocals and instrumental"), models->separation);
        entry(QStringLiteral("Lyrics"), models->stt);
        // At most one fallback line appears: the one from separation if it has one, otherwise the
        // one from stt.
        std::optional<QString> fallback = models->separation.fallbackLine();
        if (!fallback)
            fallback = models->stt.fallbackLine();
        if (fallback)
            column->addWidget(settingsText(*fallback, block, QStringLiteral("processing-fallback-reason")));
        m_column->addWidget(block);
    }
    auto *fastStart = new QWidget(this);
    fastStart->setObjectName(QStringLiteral("processing-fast-start-state"));
    QVBoxLayout *fast = settingsColumn(fastStart);
    const bool light = posture->fastStartLightIntake;
    fast->addWidget(settingsText(QStringLiteral("Mix before songs finish preparing: ") +
                                     (light ? QStringLiteral("On") : QStringLiteral("Off")),
                                 fastStart));
    // The explanation is left out only when light intake is off and the posture is main-only,
    // since no songs are then being made ready for mashups. With light intake on it is shown in
    // either case.
    if (light || !posture->isMainOnly())
        fast->addWidget(settingsText(light ? QStringLiteral("Songs can play in mixes before they're ready for mashups.")
                                           : QStringLiteral("Songs play in mixes once they're ready for mashups."),
                                     fastStart));
    m_column->addWidget(fastStart);

    addSwitch(QStringLiteral("Mix without mashups"), QStringLiteral("processing-posture-pin-switch"), Lever::Pin,
              posture->pinMainOnly, m_column);
    m_column->addWidget(settingsText(
        posture->pinMainOnly
            ? QStringLiteral("Songs are mixed and beat-matched without being prepared for mashups.")
            : QStringLiteral("Turn on to mix songs without preparing them for mashups. Songs finish preparing sooner, "
                             "but mashups and themes are off."),
        this));
    m_column->addSpacing(12);
    // This tests whether the two values are present, not whether they are on: a present false
    // passes, while one missing value is enough for the notice. The early return also protects the
    // dereferences below.
    if (!posture->idleProcessingEnabled || !posture->processAllAsap) {
        m_column->addWidget(settingsText(QStringLiteral("More song preparation settings need a newer version of "
                                                        "Tavolune on the computer that plays your mixes."),
                                         this, QStringLiteral("processing-upgrade-faucet-unavailable")));
        return;
    }
    addSwitch(QStringLiteral("Prepare songs when idle"), QStringLiteral("processing-idle-drip-switch"), Lever::Idle,
              *posture->idleProcessingEnabled, m_column);
    m_column->addWidget(settingsText(QStringLiteral("Tavolune prepares songs for mashups in the background, one at a "
                                                    "time, only when nothing else is going on. It stops when you "
                                                    "start playing."),
                                     this));
    // The layout is filled before it joins the column. That works because its widgets are created
    // with this section as their parent and do not depend on the layout for one.
    auto *indented = new QVBoxLayout;
    indented->setContentsMargins(24, 0, 0, 0);
    addSwitch(QStringLiteral("Prepare everything now"), QStringLiteral("processing-asap-switch"), Lever::Asap,
              *posture->processAllAsap, indented);
    indented->addWidget(settingsText(QStringLiteral("Uses more of the graphics card and processor, so other apps may "
                                                    "slow down. While you play, it drops to one song at a time."),
                                     this));
    m_column->addLayout(indented);
}

QCoro::Task<> ProcessingPostureSection::writeSetting(Lever lever, bool on)
{
    if (m_writing || !m_store)
        co_return;
    QPointer<ProcessingPostureSection> self(this);
    // Only turning the pin on asks for confirmation, because that is the change that takes mashups
    // away. Turning it off, or using the other two levers, writes at once.
    if (lever == Lever::Pin && on) {
        auto asking = askConfirm(this, {QStringLiteral("processing-posture-pin-consequences"),
                                        QStringLiteral("Mix without mashups?"),
                                        QStringLiteral("Songs will be mixed and beat-matched without mashups or "
                                                       "themes.\n\nYou can turn this off any time, and songs already "
                                                       "prepared for mashups are kept."),
                                        QStringLiteral("Cancel"), QStringLiteral("processing-posture-pin-cancel"),
                                        QStringLiteral("Turn on"), QStringLiteral("processing-posture-pin-confirm")});
        const bool confirmed = co_await std::move(asking);
        // The section or its store can disappear while the dialog is open, so both are tested
        // again before the write.
        if (!confirmed || !self || !self->m_store)
            co_return;
    }
    QPointer<ProcessingPostureStore> store = m_store;
    // Set before refresh, so that the rebuilt switches come out disabled while the write is
    // pending.
    m_writing = true;
    refresh();
    // The last branch stands for Lever::Asap; a new lever would need a case of its own or it would
    // end up in setProcessAllAsap.
    QCoro::Task<bool> writing = lever == Lever::Pin    ? store->setPinMainOnly(on)
                                : lever == Lever::Idle ? store->setIdleProcessingEnabled(on)
                                                       : store->setProcessAllAsap(on);
    const bool ok = co_await std::move(writing);
    if (!self)
        co_return;
    // Cleared before the rebuild, which would otherwise draw the switches disabled again. After a
    // failed write the same rebuild shows the value the store still holds.
    self->m_writing = false;
    self->refresh();
    if (ok)
        co_return;
    // The details stay empty when the store is gone or has recorded no failure; the snack bar
    // still carries its general message.
    const QString details = store && store->failure() ? *store->failure() : QString();
    if (OverlayLayer *layer = nearestOverlayLayer(self))
        showFailureSnackBar(*layer, details, QStringLiteral("Couldn't change that setting. Try again."),
                            std::chrono::seconds(4));
}
