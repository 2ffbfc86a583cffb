/*
 * Builds the starter pack block from the controller's current state, with no widget state of its
 * own to keep in step. Each change signal runs `rebuild()`, which takes the column's items out and
 * adds new ones for the offer, step, place and progress. Button presses go back to the controller,
 * whose next change brings the new state here. The factory at the end lets onboarding create the
 * controller and the panel through their general interfaces.
 */
#include "widgets/tutorial/first_pack_panel.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "models/packs/collections_index.h"
#include "services/tutorial/starter_pack_controller.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Counts in units of 1048576 bytes, rounded to the nearest whole: 1572864 bytes is 1.5 and gives
// "2", while 500000 bytes gives "0".
QString megabytes(std::int64_t bytes)
{
    return QString::number(std::llround(static_cast<double>(bytes) / 1048576.0));
}

QLabel *text(const QString &value, const QString &key, QWidget *parent)
{
    auto *label = new QLabel(value, parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    return label;
}

// The primary button is filled and is the default one; the others are flat text. Both styles spell
// out a disabled look, because buttons here stay on screen while they can't be pressed.
QPushButton *button(const QString &value, const QString &key, bool primary, QWidget *parent)
{
    auto *b = new QPushButton(value, parent);
    b->setObjectName(key);
    b->setDefault(primary);
    b->setFlat(!primary);
    b->setStyleSheet(primary ? QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 4px;"
                                              " padding: 6px 14px; } QPushButton:disabled { background: #3A3A3A;"
                                              " color: %2; }")
                                   .arg(Palette::accent.name(), Palette::disabledText.name())
                             : QStringLiteral("QPushButton { color: #C6A6FF; background: transparent; border: none;"
                                              " padding: 6px 10px; } QPushButton:disabled { color: %1; }")
                                   .arg(Palette::disabledText.name()));
    return b;
}

// Download and install share one step, so `installing()` tells them apart. Steps without a line of
// their own, such as Idle and Done, give none and the caller adds no label.
std::optional<QString> statusLine(const StarterPackController &c)
{
    switch (c.step()) {
    case FirstPackStep::WaitingForPack:
        return QStringLiteral("Loading packs…");
    case FirstPackStep::Downloading:
        return c.installing() ? QStringLiteral("Installing the pack…") : QStringLiteral("Downloading the pack…");
    case FirstPackStep::Enabling:
        return QStringLiteral("Turning on the pack…");
    case FirstPackStep::Starting:
        return QStringLiteral("Starting your mix…");
    default:
        return std::nullopt;
    }
}

} // namespace

FirstPackPanel::FirstPackPanel(StarterPackController &controller, FirstPackPlace place, bool musicStillComing,
                               QWidget *parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_place(place)
    , m_musicStillComing(musicStillComing)
{
    setObjectName(QStringLiteral("first-pack-panel"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    connect(&controller, &FirstPackController::changed, this, &FirstPackPanel::rebuild);
    // The signal only reports later changes, so the first content has to be built here.
    rebuild();
}

bool FirstPackPanel::showsAt(const StarterPackController &controller, FirstPackPlace place)
{
    return controller.showsAt(place);
}

void FirstPackPanel::rebuild()
{
    while (QLayoutItem *item = m_column->takeAt(0)) {
        // A widget held directly by the column is deleted later, not at once: a click on that very
        // button may be what started this rebuild, and its signal would still be running.
        if (QWidget *w = item->widget())
            w->deleteLater();
        if (QLayout *l = item->layout())
            l->deleteLater();
        delete item;
    }
    StarterPackController *c = m_controller;
    // With the controller gone the column stays empty, as everything below reads from it.
    if (!c)
        return;
    const FirstPackOffer offer = c->offer();
    const FirstPackStep step = c->step();
    // Done counts as idle, so a finished pack can be played again.
    const bool idle = step == FirstPackStep::Idle || step == FirstPackStep::Done;
    // Sign-in and play share this handler: both call `play()`. The guarded pointer turns a press
    // after the controller's end into nothing.
    const auto press = [guarded = QPointer(c)] {
        if (guarded)
            fireAndForget(guarded->play(), QStringLiteral("first pack"));
    };

    if (m_place == FirstPackPlace::FirstScreen) {
        QLabel *title = text(QStringLiteral("Hear a mix now"), QStringLiteral("first-pack-heading"), this);
        QFont f = title->font();
        f.setBold(true);
        title->setFont(f);
        m_column->addWidget(title);
    }
    // The branches are tried in order and one at most is built. A sign-in offer that is already
    // waiting for the pack is kept out here, so that it reaches the "Loading packs…" branch below.
    if (offer == FirstPackOffer::SignIn && step != FirstPackStep::WaitingForPack) {
        m_column->addWidget(text(QStringLiteral("Sign in to play a pack. Your own music works without an account."),
                                 QStringLiteral("first-pack-sign-in-body"), this));
        QPushButton *signIn = button(QStringLiteral("Sign in"), QStringLiteral("first-pack-sign-in"), true, this);
        signIn->setEnabled(idle);
        connect(signIn, &QPushButton::clicked, this, press);
        // An unavailable pack is explained just where music is short; at the other places an idle
        // panel adds nothing for it but a note or failure, if there is one.
        m_column->addWidget(signIn, 0, Qt::AlignRight);
    } else if (m_place == FirstPackPlace::ShortOfMusic && offer == FirstPackOffer::Unavailable && idle) {
        m_column->addWidget(text(c->retryingList() ? QStringLiteral("Loading packs…")
                                                   : c->unavailableReason().value_or(QString()),
                                 QStringLiteral("first-pack-unavailable"), this));
        // While the list is being retried the button stays in place but disabled, so the block
        // keeps its shape and a second retry can't be started from it.
        if (c->retryingList() || c->canRetryList()) {
            QPushButton *retry = button(QStringLiteral("Try again"), QStringLiteral("first-pack-retry"), false, this);
            retry->setEnabled(!c->retryingList());
            connect(retry, &QPushButton::clicked, this, [guarded = QPointer(c)] {
                if (guarded)
                    fireAndForget(guarded->retryList(), QStringLiteral("first pack list"));
            });
            m_column->addWidget(retry, 0, Qt::AlignRight);
        }
    } else if (offer == FirstPackOffer::Checking
               || (step == FirstPackStep::WaitingForPack && offer != FirstPackOffer::Ready)) {
        m_column->addWidget(text(QStringLiteral("Loading packs…"), QStringLiteral("first-pack-checking"), this));
    } else if (offer == FirstPackOffer::Ready || c->running()) {
        std::optional<QString> lead;
        QString leadKey = QStringLiteral("first-pack-lead");
        switch (m_place) {
        case FirstPackPlace::FirstScreen:
            lead = c->packInstalled() ? QStringLiteral("The pack is on this computer. Play it to hear a mix.")
                                      : QStringLiteral("Download a pack of songs and start a mix with it. You can add "
                                                       "your own music later from Home.");
            break;
        case FirstPackPlace::WhileWaiting:
            lead = QStringLiteral("Play a pack while your music gets ready.");
            leadKey = QStringLiteral("first-pack-while-waiting");
            break;
        case FirstPackPlace::ShortOfMusic:
            // Once the pack runs, the status line below says what is happening, so the suggestion
            // to play it is dropped.
            if (!c->running())
                lead = m_musicStillComing ? QStringLiteral("Play a pack while your music gets ready.")
                                          : QStringLiteral("Play a pack while you add more music.");
            leadKey = QStringLiteral("first-pack-short-of-music");
            break;
        case FirstPackPlace::AfterScan:
            break;
        }
        if (lead)
            m_column->addWidget(text(*lead, leadKey, this));
        // The entry can be null, for instance before a list has supplied one; the title and
        // contents are then left out and the buttons still appear.
        if (const CollectionEntry *entry = c->entry()) {
            m_column->addWidget(text(entry->title, QStringLiteral("first-pack-title"), this));
            // Track count and size matter before a download, so an installed pack shows its title
            // alone.
            if (!c->packInstalled()) {
                const CollectionVersionRow &current = entry->current();
                m_column->addWidget(text(ProductCopy::demoCollectionsContents(static_cast<int>(current.trackCount),
                                                                              megabytes(current.totalBytes)),
                                         QStringLiteral("first-pack-contents"), this));
            }
        }
        if (const auto status = statusLine(*c))
            m_column->addWidget(text(*status, QStringLiteral("first-pack-status"), this));
        if (step == FirstPackStep::Downloading) {
            auto *bar = new QProgressBar(this);
            bar->setObjectName(QStringLiteral("first-pack-progress"));
            bar->setTextVisible(false);
            const auto progress = c->progress();
            if (progress && !c->installing()) {
                // The bar counts in thousandths, as it takes whole numbers: a fraction of 0.374
                // becomes 374.
                bar->setRange(0, 1000);
                bar->setValue(static_cast<int>(std::lround(progress->fraction() * 1000)));
                m_column->addWidget(bar);
                m_column->addWidget(text(ProductCopy::demoCollectionsDownloadProgress(megabytes(progress->received),
                                                                                      megabytes(progress->total)),
                                         QStringLiteral("first-pack-progress-text"), this));
            } else {
                // An equal minimum and maximum of 0 puts a Qt progress bar in its busy state. It
                // covers installing and a download that has no progress figures yet.
                bar->setRange(0, 0);
                m_column->addWidget(bar);
            }
        }
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        if (c->canCancel()) {
            QPushButton *cancel = button(QStringLiteral("Cancel"), QStringLiteral("first-pack-cancel"), false, this);
            connect(cancel, &QPushButton::clicked, this, [guarded = QPointer(c)] {
                if (guarded)
                    guarded->cancel();
            });
            buttons->addWidget(cancel);
        }
        QPushButton *play = button(QStringLiteral("Play the pack"), QStringLiteral("first-pack-play"), true, this);
        // The button stays visible but disabled during a run, which keeps a second press from
        // calling `play()` again.
        play->setEnabled(idle);
        connect(play, &QPushButton::clicked, this, press);
        buttons->addWidget(play);
        m_column->addLayout(buttons);
    }
    // The note and the failure stand outside the branches, so they appear below whichever block
    // was built, or alone when none was.
    if (c->note())
        m_column->addWidget(text(*c->note(), QStringLiteral("first-pack-note"), this));
    if (c->failure()) {
        QLabel *failure = text(*c->failure(), QStringLiteral("first-pack-failure"), this);
        failure->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::failureText.name()));
        m_column->addWidget(failure);
    }
}

const FirstPackFactory *starterPackFactory(Clock &clock)
{
    // The static object outlives every caller, so the returned pointer stays valid. A later call
    // replaces both functions, and the clock passed last is the one used. The clock is captured by
    // reference and must outlive any use of `makeController`.
    static FirstPackFactory factory;
    factory.makeController = [&clock](FirstPackActions actions) -> std::unique_ptr<FirstPackController> {
        return std::make_unique<StarterPackController>(std::move(actions), clock);
    };
    factory.makePanel = [](FirstPackController &controller, FirstPackPlace place, bool musicStillComing,
                           QWidget *parent) -> QWidget * {
        // The interface hands over the base type, while the panel needs the starter controller. A
        // controller of another kind gives a null panel, which the caller has to expect.
        auto *starter = qobject_cast<StarterPackController *>(&controller);
        return starter ? new FirstPackPanel(*starter, place, musicStillComing, parent) : nullptr;
    };
    return &factory;
}
