/*
 * Shows which playlists feed the mix and lets the user change them through a bottom sheet. The
 * card recomputes its values from the playlist store whenever that store, the mix store or the
 * expert flag signals a change, and pushes them into two slot buttons. Tapping a slot starts a
 * coroutine that copies the store's state into a picker, waits for the sheet to close and writes
 * the answer back. The picker edits its own selection, so the store is not written until the sheet
 * has closed with an applied answer. A write that fails ends in a message bar.
 */
#include "widgets/mix_source/mix_source_card.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "state/library/playlist_store.h"
#include "state/mix/mix_store.h"
#include "state/preference_flags.h"
#include "widgets/kit/elided_label.h"
#include "widgets/kit/wrap_row.h"
#include "widgets/kit/bottom_sheet.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"
#include "widgets/mix_source/mix_advisories.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Text in the accent is lifted so it reads on the dark surface.
const QString kAccent = Palette::accent.lighter(160).name();

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #3A3A3A;"));
    return line;
}

/// A radio option of the picker: a filled mark and a bold title while selected.
class PickerOption : public QPushButton
{
public:
    PickerOption(const QString &key, const QString &title, const QString &subtitle, QWidget *parent)
        : QPushButton(parent)
    {
        setObjectName(key);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        // A push button's size hint counts its own text and icon, not the layout placed inside it,
        // so the room for the two text lines has to be reserved here.
        setMinimumHeight(48);
        setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; text-align: left; }"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(12);
        m_mark = makePlainLabel(QString(), this);
        row->addWidget(m_mark);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        m_title = makePlainLabel(title, this);
        texts->addWidget(m_title);
        QLabel *sub = makePlainLabel(subtitle, this);
        sub->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 12px;"));
        texts->addWidget(sub);
        row->addLayout(texts, 1);
        // Mouse events pass through the labels to the button, so the whole row acts as one target.
        for (QLabel *label : findChildren<QLabel *>())
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The mark has no glyph and the title no style until this first call.
        mark(false);
    }
    void mark(bool selected)
    {
        // A checkable button flips its own state on a click before the signal goes out. Setting it
        // from the caller's value overwrites that flip, so the button always follows the
        // selection.
        setChecked(selected);
        m_mark->setText(selected ? QStringLiteral("◉") : QStringLiteral("○"));
        m_mark->setStyleSheet(QStringLiteral("color: %1; font-size: 18px;").arg(selected ? kAccent : "#757575"));
        m_title->setStyleSheet(
            QStringLiteral("color: white; font-size: 14px; font-weight: %1;").arg(selected ? 700 : 400));
    }

private:
    QLabel *m_mark = nullptr;
    QLabel *m_title = nullptr;
};

} // namespace

// ---------------------------------------------------------------- slot

MixSourceSlot::MixSourceSlot(Keys keys, int labelWidth, int markerSize, QWidget *parent)
    : QPushButton(parent)
    , m_labelWidth(labelWidth)
{
    setObjectName(keys.slot);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("MixSourceSlot { background: transparent; border: none; border-radius: 8px; "
                                 "text-align: left; } MixSourceSlot:hover { background: #2C2C2C; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(6);
    m_label = makePlainLabel(QString(), this);
    m_label->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 13px;"));
    // A fixed width lines up the values of stacked slots in a column; zero leaves the label at its
    // natural width.
    if (labelWidth > 0)
        m_label->setFixedWidth(labelWidth);
    row->addWidget(m_label);
    m_marker = new PoolRebuildMarker(markerSize, this);
    m_marker->setObjectName(keys.marker);
    row->addWidget(m_marker);
    m_value = new ElidedLabel(QString(), this);
    m_value->setObjectName(keys.value);
    row->addWidget(m_value, 1);
    QLabel *expand = makePlainLabel(QStringLiteral("▾"), this);
    expand->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    row->addWidget(expand);
    // One button to assistive technology; its texts are read through its name.
    for (QLabel *label : findChildren<QLabel *>()) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setAccessibleName(QString());
    }
    m_marker->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MixSourceSlot::set(const QString &label, const QString &value, const QString &accessibleLabel, bool rebuilding)
{
    // The space parts label and value only where the label's width is free: with width 0 "Vocals"
    // becomes "Vocals ", with width 96 it stays as it is. An empty label gets no space either.
    const QString shown = label.isEmpty() || m_labelWidth > 0 ? label : label + QLatin1Char(' ');
    m_label->setText(shown);
    // A hidden label takes no room in the layout, so a slot without one begins with its marker or
    // value.
    m_label->setVisible(!label.isEmpty());
    m_value->setFullText(value);
    // Setting a style sheet polishes again even when it is the same: only on a change of look.
    const QString look =
        QStringLiteral("color: %1; font-size: 14px; font-weight: 600;").arg(rebuilding ? "#9E9E9E" : "white");
    if (m_value->styleSheet() != look)
        m_value->setStyleSheet(look);
    m_marker->setVisible(rebuilding);
    setAccessibleName(accessibleLabel);
}

// Answers with the layout's size, because the button itself has no text and its inherited hint
// would ignore the labels inside. The one-line card also reads this height to line up its heading
// with the slots.
QSize MixSourceSlot::sizeHint() const
{
    return layout()->sizeHint();
}

QSize MixSourceSlot::minimumSizeHint() const
{
    // Keeps a parent layout from squeezing the slot below what its labels and margins need.
    return layout()->minimumSize();
}

// ---------------------------------------------------------------- card

MixSourceCard::MixSourceCard(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("mix-source-card"));
    // "No limit" arrives as the largest int, beyond what a widget takes (the toolkit warns each time).
    setMaximumWidth(std::min(m_inputs.maxWidth, QWIDGETSIZE_MAX));
    const bool oneLine = m_inputs.oneLine;
    QLabel *heading = makePlainLabel(oneLine ? QStringLiteral("MIX SOURCE") : QStringLiteral("☰  MIX SOURCE"), this);
    heading->setObjectName(QStringLiteral("mix-source-heading"));
    heading->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: %1px; font-weight: 700; letter-spacing: 1px;")
                               .arg(oneLine ? 10 : 12));
    // Zero in the one-line card lets each slot be as narrow as its text; the stacked card gives
    // both labels 96 pixels so that the values start at the same place.
    const int labelWidth = oneLine ? 0 : 96;
    const int markerSize = oneLine ? 12 : 13;
    m_main = new MixSourceSlot({QStringLiteral("mix-source-slot-main"), QStringLiteral("mix-source-main-value"),
                                QStringLiteral("mix-source-main-rebuilding")},
                               labelWidth, markerSize, this);
    m_vocals = new MixSourceSlot({QStringLiteral("mix-source-slot-vocals"), QStringLiteral("mix-source-vocals-value"),
                                  QStringLiteral("mix-source-vocals-rebuilding")},
                                 labelWidth, markerSize, this);
    // Both branches must set this, since the name, cursor and click handler below are shared.
    QPushButton *details = nullptr;
    if (oneLine) {
        details = new QPushButton(QStringLiteral("?"), this);
        details->setToolTip(QStringLiteral("What can play"));
        details->setFixedSize(24, 24);
        details->setStyleSheet(QStringLiteral("QPushButton { color: #9E9E9E; border: 1px solid #555; border-radius: "
                                              "12px; }"));
        // The heading and the help button sit on the slots' middle line.
        heading->setFixedHeight(m_main->sizeHint().height());
        auto *row = new WrapRow(this, 8);
        row->addWidget(heading);
        row->addWidget(m_main);
        row->addWidget(m_vocals);
        row->addWidget(details);
    } else {
        details = new QPushButton(QStringLiteral("Which songs can play? ›"), this);
        details->setFlat(true);
        details->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 6px; }").arg(kAccent));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        column->addWidget(heading);
        column->addWidget(m_main);
        column->addWidget(m_vocals);
        column->addWidget(details, 0, Qt::AlignLeft);
    }
    details->setObjectName(QStringLiteral("mix-source-details"));
    details->setCursor(Qt::PointingHandCursor);
    connect(details, &QPushButton::clicked, this, [this] {
        if (m_inputs.onDetails)
            m_inputs.onDetails();
    });
    connect(m_main, &QPushButton::clicked, this, [this] {
        // The picker waits for the user, so the handler only starts it and returns. The last
        // argument is read at the click, not at construction: while the vocals slot is hidden it
        // is true, and the one choice then covers both lanes.
        fireAndForget(openMixSourcePicker(this, m_inputs.playlists, false, !m_values.showVocals),
                      QStringLiteral("mix source picker"));
    });
    connect(m_vocals, &QPushButton::clicked, this, [this] {
        fireAndForget(openMixSourcePicker(this, m_inputs.playlists, true), QStringLiteral("mix source picker"));
    });
    // Each of the three sources may be null and is then skipped. The card is the receiver, so
    // these connections end with it.
    if (m_inputs.playlists)
        connect(m_inputs.playlists, &PlaylistStore::changed, this, &MixSourceCard::refresh);
    if (m_inputs.expertMode)
        connect(m_inputs.expertMode, &PreferenceFlag::changed, this, &MixSourceCard::refresh);
    if (m_inputs.mixStore)
        connect(m_inputs.mixStore, &MixStore::changed, this, &MixSourceCard::refresh);
    // Fills the slots for the first time; the signals above report only later changes.
    refresh();
}

void MixSourceCard::refresh()
{
    // Without a playlist store there is nothing to derive values from, and the slots keep their
    // blank construction state.
    if (!m_inputs.playlists)
        return;
    // Kept as a member because the main slot's click handler needs the same showVocals that the
    // slots were last drawn from.
    m_values = mixSourceCardValues(*m_inputs.playlists, expertModeOf(m_inputs.mixStore, m_inputs.expertMode));
    const MixSourceCardValues &v = m_values;
    const QString mainLabel = QStringLiteral("Main songs");
    if (v.showVocals) {
        m_main->set(mainLabel, v.mainValue, ProductCopy::mixSourceSlotSemantics(mainLabel, v.mainValue),
                    v.mainRebuilding);
    } else {
        // With a single slot on show, "Main songs" would suggest a second lane. The stacked card
        // says "Plays from" instead, and the one-line card drops the label and shows the value
        // alone.
        m_main->set(m_inputs.oneLine ? QString() : QStringLiteral("Plays from"), v.mainValue,
                    ProductCopy::mixSourcePlaysFromSemantics(v.mainValue), v.mainRebuilding);
    }
    const QString vocalsLabel = QStringLiteral("Vocals");
    // Filled even while hidden, so the slot is already current when showVocals turns true.
    m_vocals->set(vocalsLabel, v.vocalsValue, ProductCopy::mixSourceSlotSemantics(vocalsLabel, v.vocalsValue),
                  v.vocalsRebuilding);
    m_vocals->setVisible(v.showVocals);
}

// ---------------------------------------------------------------- picker

MixSourcePickerBody::MixSourcePickerBody(Settings settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(std::move(settings))
    , m_pick(m_settings.followsMain, m_settings.current)
{
    // The selection above is built from m_settings, not from the parameter, which has been moved
    // from by then. This relies on m_settings being declared before m_pick in the class, since
    // members are initialised in declaration order.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QLabel *title = makePlainLabel(m_settings.title, this);
    title->setObjectName(QStringLiteral("mix-source-picker-title"));
    title->setStyleSheet(QStringLiteral("color: white; font-size: 17px; font-weight: 600;"));
    column->addWidget(title);
    QLabel *description = makePlainLabel(
        QStringLiteral("Select playlists, or choose Everything to use all songs ready for a mix. New songs can start "
                       "playing from the next section."),
        this);
    description->setObjectName(QStringLiteral("mix-source-picker-description"));
    description->setWordWrap(true);
    description->setStyleSheet(QStringLiteral("color: #BDBDBD; font-size: 13px;"));
    column->addWidget(description);
    column->addWidget(divider(this));
    // Only the choices scroll: the buttons under them stay in view, clear of the scroll bar, and a long
    // playlist name is cut rather than widening the list past its view.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("mix-source-picker-choices"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *choices = new QWidget(scroll);
    choices->setAutoFillBackground(false);
    auto *options = new QVBoxLayout(choices);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(4);
    // Only the vocals lane can follow the other one. For the main lane this option is not made,
    // which is why refresh() tests the pointer first.
    if (m_settings.forVocals) {
        m_sameAsMain = new PickerOption(QStringLiteral("mix-source-picker-same-as-main"), QStringLiteral("Same as main"),
                                        QStringLiteral("Vocals follow the main songs."), choices);
        connect(m_sameAsMain, &QPushButton::clicked, this, [this] {
            m_pick.chooseSameAsMain();
            refresh();
        });
        options->addWidget(m_sameAsMain);
    }
    m_everything = new PickerOption(QStringLiteral("mix-source-picker-everything"), QStringLiteral("Everything"),
                                    QStringLiteral("All songs ready for a mix."), choices);
    // Each handler changes m_pick and then redraws all the options, because one choice can alter
    // the state of the others.
    connect(m_everything, &QPushButton::clicked, this, [this] {
        m_pick.chooseEverything();
        refresh();
    });
    options->addWidget(m_everything);
    options->addWidget(divider(choices));
    for (const QString &name : m_settings.playlists) {
        QString text = m_settings.nameOf ? m_settings.nameOf(name) : name;
        // A playlist with a count of 12 reads "Name (12)"; one without an entry gets no number at
        // all, rather than a zero.
        if (const auto count = m_settings.counts.find(name); count != m_settings.counts.end())
            text += QStringLiteral(" (") + QString::number(count->second) + QLatin1Char(')');
        auto *box = new QCheckBox(text, choices);
        // Built from the store's own name, not the display text, so it stays the same when the
        // count or the shown name changes.
        box->setObjectName(QStringLiteral("mix-source-picker-item-") + name);
        box->setStyleSheet(QStringLiteral("QCheckBox { color: white; font-size: 14px; padding: 6px 8px; }"));
        // Holds the full text, as the box itself may be cut.
        box->setToolTip(text);
        // Overrides the checkbox's own minimum, which grows with its text. Without it a long name
        // would force the list wider than the view, and the horizontal scroll bar is off.
        box->setMinimumWidth(1);
        // Uses clicked, which setChecked() does not emit, so the redraw in refresh() cannot come
        // back here and toggle the name again.
        connect(box, &QCheckBox::clicked, this, [this, name] {
            m_pick.toggle(name);
            refresh();
        });
        options->addWidget(box);
        // Boxes are added in the order of m_settings.playlists; refresh() pairs the two by index,
        // so neither may be reordered or filtered alone.
        m_boxes.push_back(box);
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    options->addStretch(1);
    scroll->setWidget(choices);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    column->addWidget(divider(this));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("mix-source-picker-cancel"));
    cancel->setFlat(true);
    cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 12px; }").arg(kAccent));
    auto *apply = new QPushButton(QStringLiteral("Use this"), this);
    apply->setObjectName(QStringLiteral("mix-source-picker-apply"));
    apply->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 16px; padding: 6px "
                       "16px; font-weight: 600; }")
            .arg(Palette::accent.name()));
    buttons->addWidget(cancel);
    buttons->addWidget(apply);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &MixSourcePickerBody::cancelled);
    connect(apply, &QPushButton::clicked, this, [this] {
        // While "Same as main" is chosen the answer carries the flag and an empty list, so a
        // receiver must test the flag before reading the names.
        emit applied(m_pick.sameAsMain() ? MixSourcePickAnswer{true, {}} : MixSourcePickAnswer{false, m_pick.selected()});
    });
    refresh();
}

// Redraws every option from m_pick, the one place where the choice is kept. It runs after each
// click and once at the end of the constructor.
void MixSourcePickerBody::refresh()
{
    if (m_sameAsMain)
        static_cast<PickerOption *>(m_sameAsMain)->mark(m_pick.sameAsMain());
    // The casts hold because the constructor stores nothing but a PickerOption in these two
    // members.
    static_cast<PickerOption *>(m_everything)->mark(m_pick.everything());
    for (std::size_t i = 0; i < m_boxes.size(); ++i)
        m_boxes[i]->setChecked(m_pick.ticked(m_settings.playlists[static_cast<qsizetype>(i)]));
}

// Runs the picker from opening the sheet to the stored result. The event loop runs during each
// co_await, so the card, the sheet or the store may be gone afterwards. That is why the code after
// the first wait uses only guarded pointers and its own copies, never `context` or `store`.
QCoro::Task<> openMixSourcePicker(QWidget *context, PlaylistStore *store, bool forVocals, bool alone)
{
    if (!context || !store)
        co_return;
    QPointer<PlaylistStore> playlists(store);
    // Later bars go to the message bar found now, even when the card has gone by then.
    QPointer<OverlayLayer> layer(nearestOverlayLayer(context));
    MixSourcePickerBody::Settings settings;
    settings.forVocals = forVocals;
    settings.title = forVocals ? QStringLiteral("Choose a source for vocals")
                     : alone   ? QStringLiteral("Choose what the mix plays from")
                               : QStringLiteral("Choose a source for main songs");
    // The picker builds its list and ticks from these values once, so store changes while the
    // sheet is open do not show in it.
    settings.playlists = store->playlists();
    settings.counts = store->clipCounts();
    settings.current = forVocals ? store->vocalsSelection() : store->mainSelection();
    // Stays false for the main lane whatever the store says, since that picker has no "Same as
    // main" to mark.
    settings.followsMain = forVocals && store->vocalsFollowMain();
    // Falls back to the raw name if the store has gone, so a row still gets a text.
    settings.nameOf = [playlists](const QString &name) { return playlists ? playlists->displayName(name) : name; };
    BottomSheet *sheet = openBottomSheet(context, QStringLiteral("mix-source-picker"));
    if (!sheet)
        co_return;
    sheet->setHeightShare(std::nullopt, 0.85);
    QPointer<BottomSheet> guard(sheet);
    // Parented to the sheet's content, so the body is destroyed along with the sheet.
    auto *body = new MixSourcePickerBody(std::move(settings), sheet->content());
    body->setAutoFillBackground(false);
    sheet->body()->addWidget(body, 1);
    // Shared between the handler below and this coroutine, so the answer outlives both the sheet
    // and its connections.
    auto picked = std::make_shared<std::optional<MixSourcePickAnswer>>();
    QObject::connect(body, &MixSourcePickerBody::cancelled, sheet, [guard] {
        // Closing with no value is what marks a cancel for the code after the wait.
        if (guard)
            guard->finish(std::nullopt);
    });
    QObject::connect(body, &MixSourcePickerBody::applied, sheet, [guard, picked](const MixSourcePickAnswer &answer) {
        if (!guard)
            return;
        *picked = answer;
        // The 0 only says that a choice was applied; the choice itself travels through `picked`.
        // It must be stored before this call, because finishing the sheet lets the waiting
        // coroutine go on and read it.
        guard->finish(0);
    });
    QCoro::Task<std::optional<int>> ask = sheet->ask();
    const std::optional<int> closed = co_await std::move(ask);
    // An answer counts only if the sheet closed with a value; otherwise the result is empty and
    // nothing is written.
    const std::optional<MixSourcePickAnswer> answer = closed ? *picked : std::nullopt;
    if (!answer || !playlists)
        co_return;
    bool written = false;
    // The flag is looked at for vocals only. Following main has its own write, so the empty name
    // list that comes with it is never stored as a selection.
    if (forVocals && answer->sameAsMain) {
        QCoro::Task<bool> write = playlists->setVocalsFollowMain();
        written = co_await std::move(write);
    } else if (forVocals) {
        QCoro::Task<bool> write = playlists->setVocalsSelection(answer->names);
        written = co_await std::move(write);
    } else {
        // A single "Plays from" choice sets both lanes.
        QCoro::Task<bool> write = playlists->setMainSelection(answer->names, alone);
        // With `alone` false only a main-lane choice was asked for, as when the card shows both
        // slots.
        written = co_await std::move(write);
    }
    // Success needs no message, and if the store went away during the write there is no failure
    // left to read.
    if (written || !playlists)
        co_return;
    // Read before clearActionFailure() below, which would otherwise wipe the details the notice is
    // made from.
    const MixSourceApplyNotice notice =
        mixSourceApplyNotice(playlists->actionOutcomeUnknown(), playlists->lastActionFailure());
    if (layer) {
        // Takes down the bar now on show first, so that this notice does not have to wait behind
        // it.
        layer->hideCurrent();
        MessageBarSpec bar;
        bar.text = notice.text;
        bar.key = notice.key;
        bar.duration = std::chrono::milliseconds(4000);
        layer->showMessageBar(bar);
    }
    // Runs even when there was no layer to show the notice on, so the failure is cleared either
    // way.
    playlists->clearActionFailure();
}
