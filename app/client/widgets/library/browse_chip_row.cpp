/*
 * Builds the row of filter chips and the menus and bottom sheets they open, all as views over one
 * filter store. The row keeps no filter state: menu actions, sheets and clear chips write to the
 * store, and its changed signal runs BrowseChipRow::rebuild, which reads the store again and
 * repaints the faces. A click tries makeMenu first and goes on to openSheet when that returns
 * null. A sheet edits its own copy of the axis's values, writes it back in one setAxisValues call
 * and then emits applied, which closes the sheet. The axis string ties it together, as chip
 * prefix, table key and part of the object names.
 */
#include "widgets/library/browse_chip_row.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "state/library/library_filter_store.h"
#include "state/library/query_library_store.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/bottom_sheet.h"
#include "widgets/kit/plain_text.h"
#include "widgets/library/library_style.h"
#include "widgets/library/popup_menu.h"
#include "widgets/style/palette.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

struct MenuOption
{
    // In menuChips() this is the part after the axis, and empty means "all"; in moreOptions() it
    // is a whole chip such as "hidden:show".
    QString value;
    QString label;
};

struct MenuChip
{
    // Must match the prefix of the stored chips and a name in the constructor's chip list, or
    // rebuild() finds no button for it.
    const char *axis;
    const char *label;
    const char *tooltip;
    std::vector<MenuOption> options;
    /// Single choice with an "all" entry (vocals, kind) rather than toggled values (bands).
    bool single;
};

const std::vector<MenuChip> &menuChips()
{
    // Static, so the pointers menuChipOf() hands out stay valid for the rest of the run.
    static const std::vector<MenuChip> chips = {
        {"vocals", "Vocals", "Filter by vocals",
         {{"", "All"}, {"has", "Has vocals"}, {"instrumental", "Instrumental"}}, true},
        {"kind", "Kind", "Show songs, speech or both",
         {{"", "Songs and speech"}, {"song", "Songs only"}, {"speech", "Speech only"}}, true},
        {"energy", "Energy", "Filter by energy", {{"low", "Low"}, {"medium", "Medium"}, {"high", "High"}}, false},
        {"mood", "Mood", "Filter by mood",
         {{"happy", "Happy"}, {"sad", "Sad"}, {"chill", "Chill"}, {"aggressive", "Aggressive"}}, false},
        {"danceability", "Danceability", "Filter by danceability",
         {{"low", "Low"}, {"medium", "Medium"}, {"high", "High"}}, false},
    };
    return chips;
}

// Null tells makeMenu() that the axis has no menu, which is how a click on "genre" ends up in
// openSheet().
const MenuChip *menuChipOf(const QString &axis)
{
    for (const MenuChip &c : menuChips())
        if (axis == QLatin1String(c.axis))
            return &c;
    return nullptr;
}

const std::vector<MenuOption> &moreOptions()
{
    // These options belong to different axes, and "gettingReady" has no colon at all, so they are
    // tested and toggled as whole chips instead of through setAxisValues().
    static const std::vector<MenuOption> options = {{"hidden:show", "Show hidden"},
                                                    {"gettingReady", "No mashups yet"},
                                                    {"lyrics:issues", "Lyrics issues"}};
    return options;
}

/// The axis's non-empty values in the order the chips were set.
QStringList valuesInOrder(const LibraryFilterStore &filter, const QString &axis)
{
    QStringList values;
    // The colon is part of the prefix so that one axis can't match a longer name that starts the
    // same way. For axis "mood" the prefix is 5 characters, so "mood:happy" gives "happy", while a
    // bare "mood:" is skipped by the size check.
    const QString prefix = axis + u':';
    for (const QString &chip : filter.active())
        if (chip.startsWith(prefix) && chip.size() > prefix.size())
            values.append(chip.mid(prefix.size()));
    return values;
}

// Both looks share border width, radius and padding, so a chip keeps its size when its selected
// state flips.
void styleChip(QPushButton *chip, bool selected)
{
    chip->setProperty("selected", selected);
    chip->setStyleSheet(selected ? QStringLiteral("QPushButton{border:1px solid #671DE7;border-radius:8px;"
                                                  "background:rgba(103,29,231,0.25);color:white;padding:4px 10px;}")
                                 : QStringLiteral("QPushButton{border:1px solid #3A3A3A;border-radius:8px;"
                                                  "background:transparent;color:#B0B0B0;padding:4px 10px;}"));
}

// The key becomes the object name, which BrowseChipRow::chip() later uses to find a button again.
QPushButton *textButton(const QString &text, const QString &key, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel *sheetTitle(const QString &text, QWidget *parent)
{
    QLabel *title = makePlainLabel(text, parent);
    QFont font = title->font();
    font.setBold(true);
    font.setPixelSize(16);
    title->setFont(font);
    return title;
}

/// Equal bars, bottom-aligned, count / max × 28 + 4 high.
class Histogram : public QWidget
{
public:
    Histogram(std::vector<std::int64_t> counts, QWidget *parent)
        : QWidget(parent)
        , m_counts(std::move(counts))
    {
        // The tallest bar is 28 + 4 = 32, so it fills the widget exactly.
        setFixedHeight(32);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Needs at least one count and a largest count above zero, since both are divisors below;
        // RangeSheet checks this before it creates the widget.
        const std::int64_t most = *std::max_element(m_counts.begin(), m_counts.end());
        // Each bar gets an equal slot with one pixel free on either side: 10 counts in 200 pixels
        // give slots of 20 and bars of 18. The lower limit of 1 below keeps bars visible when
        // slots get narrower than 3 pixels.
        const double w = double(width()) / double(m_counts.size());
        for (size_t i = 0; i < m_counts.size(); ++i) {
            // With counts 0, 5 and 10 the heights are 4, 18 and 32, so an empty bucket still shows
            // a stub.
            const double h = double(m_counts[i]) / double(most) * 28 + 4;
            p.fillRect(QRectF(double(i) * w + 1, height() - h, std::max(1.0, w - 2), h), Palette::accent);
        }
    }

private:
    std::vector<std::int64_t> m_counts;
};

/// The sheet's column under its title, on the library palette (the sheet draws the panel).
QVBoxLayout *startSheet(QWidget *sheet, const QString &title)
{
    applyLibraryPalette(sheet);
    sheet->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 12, 16, 12);
    column->addWidget(sheetTitle(title, sheet));
    return column;
}

/// The values a sheet edits: the axis's non-empty values in the filter store.
QSet<QString> editedValues(const LibraryFilterStore &filter, const QString &axis)
{
    // A set is enough here because the sheets only test, add and remove values; valuesInOrder() is
    // the one that keeps the order.
    QSet<QString> values;
    for (const QString &v : filter.valuesForAxis(axis))
        if (!v.isEmpty())
            values.insert(v);
    return values;
}

/// Right-aligned "Clear" and "Apply" of a chip sheet.
void addClearApply(QWidget *sheet, QVBoxLayout *column, const QString &axis, const std::function<void()> &onClear,
                   const std::function<void()> &onApply)
{
    // The sheet is the context object of both connections, so they end with it; the callbacks
    // passed in capture that sheet's this pointer and depend on that.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *clear = textButton(QStringLiteral("Clear"), QStringLiteral("library_filter_%1_clear").arg(axis), sheet);
    QObject::connect(clear, &QPushButton::clicked, sheet, onClear);
    QPushButton *apply = textButton(QStringLiteral("Apply"), QStringLiteral("library_filter_%1_apply").arg(axis), sheet);
    QObject::connect(apply, &QPushButton::clicked, sheet, onApply);
    buttons->addWidget(clear);
    buttons->addWidget(apply);
    column->addLayout(buttons);
}

// Returns null when no sheet was presented, so callers must check before they connect to it.
// maxHeight caps the sheet's share of the height: 0.7 for counts, 0.85 for ranges.
BottomSheet *openChipSheet(QWidget *context, QWidget *content, const QString &axis, double maxHeight)
{
    BottomSheet *sheet = presentInBottomSheet(context, content, QStringLiteral("library_filter_%1_sheet").arg(axis));
    if (sheet)
        sheet->setHeightShare(std::nullopt, maxHeight);
    return sheet;
}

} // namespace

// ---- row ----------------------------------------------------------------------------------------

BrowseChipRow::BrowseChipRow(LibraryFilterStore *filter, QueryLibraryStore *query, FacetWanted onFacetWanted,
                             QWidget *parent)
    : QWidget(parent)
    , m_filter(filter)
    , m_query(query)
    , m_onFacetWanted(std::move(onFacetWanted))
{
    setObjectName(QStringLiteral("library_filter_chip_row"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the strip grow to the viewport's width, so the stretch at the end takes the spare room
    // and the chips stay on the left.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolled by wheel or drag; a bar would take the chips' room.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *strip = new QWidget(scroll);
    m_row = new QHBoxLayout(strip);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(8);
    scroll->setWidget(strip);
    outer->addWidget(scroll);
    setFixedHeight(40);

    // This is the order on screen. rebuild() uses what chip() returns without a null check, so
    // every axis it asks for has to be listed here.
    for (const char *axis : {"genre", "bpm", "vocals", "kind", "energy", "mood", "danceability", "duration", "key",
                             "more"}) {
        QPushButton *face = textButton(QString(), QStringLiteral("library_filter_chip_") + QLatin1String(axis), strip);
        const QString name = QLatin1String(axis);
        // The menu is built on each click, so its ticks show the store as it is at that moment. It
        // opens at the chip's lower left corner.
        connect(face, &QPushButton::clicked, this, [this, name, face] {
            if (QMenu *menu = makeMenu(name, face))
                popUpMenu(menu, face->mapToGlobal(QPoint(0, face->height())));
            else
                openSheet(name);
        });
        m_fixed.push_back(face);
        m_row->addWidget(face);
    }
    // This stretch must stay the last item of the row, because rebuild() works out its insert
    // position from it.
    m_row->addStretch(1);
    connect(m_filter, &LibraryFilterStore::changed, this, &BrowseChipRow::rebuild);
    // The chips were created without text; this first pass gives them their labels and looks.
    rebuild();
}

QPushButton *BrowseChipRow::chip(const QString &axis)
{
    // Searches the fixed chips only. Chips for other axes use the same name pattern but live in
    // m_extra, so they are not found here.
    for (QPushButton *face : m_fixed)
        if (face->objectName() == QStringLiteral("library_filter_chip_") + axis)
            return face;
    return nullptr;
}

void BrowseChipRow::rebuild()
{
    if (!m_filter)
        return;
    // Sets the label with the number of chosen values and returns the button, so that the caller
    // can style it in the same statement.
    const auto counted = [this](const QString &axis, const QString &label, const QString &icon) {
        const qsizetype count = valuesInOrder(*m_filter, axis).size();
        QPushButton *face = chip(axis);
        face->setText(chipCountLabel(label, count) + icon);
        return face;
    };
    styleChip(counted(QStringLiteral("genre"), QStringLiteral("Genre"), QStringLiteral(" ▾")),
              m_filter->axisIsActive(QStringLiteral("genre")));
    styleChip(counted(QStringLiteral("key"), QStringLiteral("Key"), QStringLiteral(" ▾")),
              m_filter->axisIsActive(QStringLiteral("key")));
    for (const char *axis : {"bpm", "duration"}) {
        const QString name = QLatin1String(axis);
        const RangeChipSpec &spec = name == u"bpm" ? RangeChipSpec::bpm() : RangeChipSpec::duration();
        styleChip(counted(name, spec.label, QStringLiteral(" ▾")), !valuesInOrder(*m_filter, name).isEmpty());
    }
    for (const MenuChip &menu : menuChips()) {
        const QString axis = QLatin1String(menu.axis);
        const QStringList values = valuesInOrder(*m_filter, axis);
        QPushButton *face = chip(axis);
        face->setToolTip(QLatin1String(menu.tooltip));
        if (menu.single) {
            QString label = QLatin1String(menu.label);
            // Only the first stored value names a single-choice chip: "vocals:has" shows "Has
            // vocals", no value shows "Vocals". A value outside the options keeps the plain label,
            // yet the chip is still drawn as selected.
            if (!values.isEmpty())
                for (const MenuOption &o : menu.options)
                    if (o.value == values.front() && !o.value.isEmpty())
                        label = o.label;
            face->setText(label + QStringLiteral(" ▾"));
        } else {
            face->setText(chipCountLabel(QLatin1String(menu.label), values.size()) + QStringLiteral(" ▾"));
        }
        styleChip(face, !values.isEmpty());
    }
    // Counts the active options of the "more" menu: with "hidden:show" and "lyrics:issues" set it
    // is 2 and the label carries that number; at 0 the label is plain "More".
    qsizetype more = 0;
    for (const MenuOption &o : moreOptions())
        more += m_filter->isActive(o.value) ? 1 : 0;
    QPushButton *moreFace = chip(QStringLiteral("more"));
    moreFace->setToolTip(QStringLiteral("More filters"));
    moreFace->setText((more == 0 ? QStringLiteral("More") : ProductCopy::browseMoreLabelWithCount(QString::number(more))) +
                      QStringLiteral(" ▾"));
    styleChip(moreFace, more >= 1);

    // Deletion is deferred because this can run from the click of one of these very buttons: it
    // writes to the store, the store signals a change, and the button must outlive its own signal.
    for (QWidget *w : m_extra)
        w->deleteLater();
    m_extra.clear();
    // The strip isn't kept as a member; the fixed chips are its children, so any of them leads
    // back to it.
    QWidget *strip = m_fixed.front()->parentWidget();
    // With the 10 fixed chips and the stretch, count is 11 and the first insert goes to 10. Old
    // extras may still sit in the layout until their deferred deletion, but the stretch stays
    // last, so the sum holds.
    int at = m_row->count() - 1; // before the stretch
    QStringList axes = m_filter->activeAxes();
    // Sorted so that these chips keep a steady order from one rebuild to the next.
    axes.sort();
    for (const QString &axis : axes) {
        if (chipAxisIsKnown(axis))
            continue;
        // The holder carries the tooltip and owns the button and layout, so deleting the holder
        // through m_extra removes all of them.
        auto *holder = new QWidget(strip);
        holder->setObjectName(QStringLiteral("library_filter_chip_%1_legacy_tooltip").arg(axis));
        holder->setToolTip(QStringLiteral("Clear an old filter that's limiting this list"));
        auto *layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        QPushButton *face = textButton(legacyChipLabel(axis, valuesInOrder(*m_filter, axis)) + QStringLiteral(" ✕"),
                                       QStringLiteral("library_filter_chip_") + axis, holder);
        styleChip(face, true);
        connect(face, &QPushButton::clicked, this, [this, axis] {
            if (m_filter)
                m_filter->clearAxis(axis);
        });
        layout->addWidget(face);
        // Advancing the position puts the next chip after this one and leaves "Clear filters" at
        // the end.
        m_row->insertWidget(at++, holder);
        m_extra.push_back(holder);
    }
    if (!m_filter->active().isEmpty()) {
        QPushButton *clear = textButton(QStringLiteral("Clear filters"), QStringLiteral("library_filter_clear_chip"), strip);
        styleChip(clear, false);
        connect(clear, &QPushButton::clicked, this, [this] {
            if (m_filter)
                m_filter->clear();
        });
        m_row->insertWidget(at, clear);
        m_extra.push_back(clear);
    }
}

QMenu *BrowseChipRow::makeMenu(const QString &axis, QWidget *parent)
{
    // A null result sends the click on to openSheet(), which makes the same check and does nothing
    // without a store.
    if (!m_filter)
        return nullptr;
    if (axis == u"more") {
        auto *menu = new QMenu(parent);
        menu->setObjectName(QStringLiteral("library_filter_chip_more_menu"));
        for (const MenuOption &o : moreOptions()) {
            const bool on = m_filter->isActive(o.value);
            QAction *action = menu->addAction((on ? QStringLiteral("✓ ") : QStringLiteral("    ")) + o.label);
            action->setObjectName(QStringLiteral("library_filter_more_option_") + QString(o.value).replace(u':', u'_'));
            // Captures a copy of the QPointer, which turns null if the store is destroyed while
            // the menu is open.
            connect(action, &QAction::triggered, this, [filter = m_filter, chip = o.value] {
                if (filter)
                    filter->toggleFilter(chip);
            });
        }
        return menu;
    }
    const MenuChip *spec = menuChipOf(axis);
    if (!spec)
        return nullptr;
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("library_filter_chip_%1_menu").arg(axis));
    const QStringList values = valuesInOrder(*m_filter, axis);
    for (const MenuOption &o : spec->options) {
        // For a single choice without a stored value the entry with the empty value is ticked, so
        // "All" is marked when no vocals filter is set. The other menus can have several ticks.
        const bool on = spec->single ? (values.isEmpty() ? o.value.isEmpty() : values.front() == o.value)
                                     : values.contains(o.value);
        QAction *action = menu->addAction((on ? QStringLiteral("✓ ") : QStringLiteral("    ")) + o.label);
        // The "all" entry has an empty value, so it needs a word of its own to get a complete
        // object name.
        const QString id = o.value.isEmpty() ? QStringLiteral("all") : o.value;
        action->setObjectName(spec->single ? QStringLiteral("library_filter_%1_option_%2").arg(axis, id)
                                           : QStringLiteral("library_filter_%1_option_%2").arg(axis, o.value));
        const bool single = spec->single;
        connect(action, &QAction::triggered, this, [filter = m_filter, axis, value = o.value, single] {
            if (!filter)
                return;
            if (single) {
                // "All" is stored as no value for the axis, not as an empty string.
                filter->setAxisValues(axis, value.isEmpty() ? QSet<QString>() : QSet<QString>{value});
                return;
            }
            // Reads the values when the action fires, not when the menu was built, so the toggle
            // starts from the current set. From {low}, choosing "high" gives {low, high}; choosing
            // "low" then leaves {high}.
            QSet<QString> now = filter->valuesForAxis(axis);
            if (!now.remove(value))
                now.insert(value);
            filter->setAxisValues(axis, now);
        });
    }
    return menu;
}

void BrowseChipRow::openSheet(const QString &axis)
{
    // The sheet constructors dereference the filter store, and CountsSheet connects to the query
    // store, so both must exist from here on.
    if (!m_filter || !m_query)
        return;
    QWidget *content = nullptr;
    double maxHeight = 0.85;
    if (axis == u"genre" || axis == u"key") {
        // The sheet keeps a reference to this spec instead of a copy, so the spec has to outlive
        // the sheet.
        const CountsChipSpec &spec = axis == u"genre" ? CountsChipSpec::genre() : CountsChipSpec::key();
        // The owner hears which facet is needed before the sheet is built; counts that arrive
        // later reach the open sheet through the query store's changed signal.
        if (m_onFacetWanted)
            m_onFacetWanted(spec.facetField);
        content = new CountsSheet(spec, m_filter, m_query);
        maxHeight = 0.7;
    } else if (axis == u"bpm" || axis == u"duration") {
        content = new RangeSheet(axis == u"bpm" ? RangeChipSpec::bpm() : RangeChipSpec::duration(), m_filter, m_query);
    } else {
        // An axis without a sheet ends here, before any widget has been created.
        return;
    }
    BottomSheet *sheet = openChipSheet(this, content, axis, maxHeight);
    if (!sheet)
        return;
    // The sheet can be gone by the time the callback runs, so it is held weakly and checked before
    // finish().
    QPointer<BottomSheet> guard(sheet);
    const auto close = [guard] {
        if (guard)
            guard->finish(std::nullopt);
    };
    // The content is one of two sheet classes, so just one of these casts succeeds.
    if (auto *counts = qobject_cast<CountsSheet *>(content))
        connect(counts, &CountsSheet::applied, sheet, close);
    if (auto *range = qobject_cast<RangeSheet *>(content))
        connect(range, &RangeSheet::applied, sheet, close);
}

// ---- counts sheet -------------------------------------------------------------------------------

CountsSheet::CountsSheet(const CountsChipSpec &spec, LibraryFilterStore *filter, QueryLibraryStore *query,
                         QWidget *parent)
    : QWidget(parent)
    , m_spec(spec)
    , m_filter(filter)
    , m_query(query)
{
    // A private copy: ticking boxes changes only this set, and closing the sheet without Apply
    // leaves the store as it was.
    m_selection = editedValues(*filter, spec.axis);
    QVBoxLayout *column = startSheet(this, spec.label);
    // The options get a layout of their own, so rebuild() can empty it without touching the title
    // or the buttons.
    m_body = new QVBoxLayout;
    column->addLayout(m_body);
    addClearApply(
        this, column, spec.axis,
        [this] {
            // Clears the working set only. The rebuild redraws the boxes without ticks, and the
            // filter stays in force until Apply.
            m_selection.clear();
            rebuild();
        },
        [this] {
            if (m_filter)
                m_filter->setAxisValues(m_spec.axis, m_selection);
            // Emitted even when the store has gone, so that the sheet closes in either case.
            emit applied();
        });
    connect(query, &QueryLibraryStore::changed, this, &CountsSheet::rebuild);
    rebuild();
}

void CountsSheet::rebuild()
{
    // takeAt() hands over the layout item but not its widget, so each is released separately. The
    // widgets go later because this can be reached from the click of "Check again", which is one
    // of them.
    while (QLayoutItem *item = m_body->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    if (!m_query)
        return;
    // Stays empty when the store has no facets yet or they lack this field; the pending branch
    // below then normally takes over.
    std::optional<json::object> facet;
    if (m_query->facets())
        if (const json::object *f = jsonObject(*m_query->facets(), m_spec.facetField.toStdString()))
            facet = *f;
    const std::vector<CountOption> options = countOptionsOf(m_spec, facet);
    const QString axis = m_spec.axis;
    if (options.empty()) {
        // Without options there are three cases: a failed query shows the failure text, a running
        // one the pending text, and one whose warming is exhausted adds the "Check again" row. A
        // failure never shows that row.
        const bool failed = m_query->errorCode() || m_query->errorMessage();
        QLabel *pending = makePlainLabel(failed ? m_spec.failureText : m_spec.pendingText, this);
        pending->setObjectName(QStringLiteral("library_filter_%1_sheet_pending").arg(axis));
        m_body->addWidget(pending);
        if (!failed && m_query->warmingExhausted()) {
            auto *row = new QWidget(this);
            row->setObjectName(QStringLiteral("library_filter_%1_sheet_stalled").arg(axis));
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(makePlainLabel(QStringLiteral("This is taking longer than expected."), row), 1);
            QPushButton *again =
                textButton(QStringLiteral("Check again"), QStringLiteral("library_filter_%1_sheet_check_again").arg(axis), row);
            // Holds the store weakly, so a click after the store has gone does nothing.
            connect(again, &QPushButton::clicked, this, [query = m_query] {
                if (query)
                    fireAndForget(query->refresh(), QStringLiteral("facet check again"));
            });
            layout->addWidget(again);
            m_body->addWidget(row);
        }
    } else {
        for (const CountOption &o : options) {
            auto *box = new QCheckBox(QStringLiteral("%1    %2").arg(m_spec.labelOf(o.value), QString::number(o.count)), this);
            box->setObjectName(QStringLiteral("library_filter_%1_option_%2").arg(axis, o.value));
            // Ticks come from m_selection, which outlives the boxes, so choices not yet applied
            // survive when new counts rebuild the list. This is set before the signal is
            // connected, so restoring a tick doesn't run the handler.
            box->setChecked(m_selection.contains(o.value));
            connect(box, &QCheckBox::toggled, this, [this, value = o.value](bool on) {
                if (on)
                    m_selection.insert(value);
                else
                    m_selection.remove(value);
            });
            m_body->addWidget(box);
        }
        auto *divider = new QFrame(this);
        divider->setObjectName(QStringLiteral("library_filter_%1_sheet_divider").arg(axis));
        divider->setFrameShape(QFrame::HLine);
        m_body->addWidget(divider);
    }
    // Counts arriving in an open sheet make it taller: measure it again once laid out.
    afterFrame(this, [this] {
        // The content sits somewhere below the sheet, so the parents are searched upwards; outside
        // a sheet the loop simply ends.
        for (QWidget *w = parentWidget(); w; w = w->parentWidget())
            if (auto *sheet = qobject_cast<BottomSheet *>(w)) {
                // Keep this equal to the limit openSheet() passes for counts sheets, or the height
                // cap changes once the content is rebuilt.
                sheet->setHeightShare(std::nullopt, 0.7);
                break;
            }
    });
    // Songs without a value for this facet can't be ticked, so they are only mentioned in a note,
    // and only when there are some.
    const std::int64_t unknown = facetUnknownOf(facet);
    if (unknown > 0) {
        QLabel *note = makePlainLabel(m_spec.unknownText(unknown), this);
        note->setObjectName(QStringLiteral("library_filter_%1_sheet_unknown").arg(axis));
        QFont font = note->font();
        font.setItalic(true);
        note->setFont(font);
        note->setWordWrap(true);
        m_body->addWidget(note);
    }
}

// ---- range sheet --------------------------------------------------------------------------------

RangeSheet::RangeSheet(const RangeChipSpec &spec, LibraryFilterStore *filter, QueryLibraryStore *query,
                       QWidget *parent)
    : QWidget(parent)
    , m_spec(spec)
    , m_filter(filter)
{
    // A stored custom range has no preset button to show it, but it stays in this set until Clear
    // empties it.
    m_selection = editedValues(*filter, spec.axis);
    const QString axis = spec.axis;
    QVBoxLayout *column = startSheet(this, spec.label);

    // The histogram is read once, as the sheet opens.
    if (query && query->facets())
        if (const json::object *facet = jsonObject(*query->facets(), spec.facetField.toStdString()))
            if (const json::array *buckets = jsonArray(*facet, "buckets")) {
                std::vector<std::int64_t> counts;
                // A bucket that is not an object or has no count becomes 0 instead of being
                // skipped, so the later bars keep their positions.
                for (const json::value &b : *buckets)
                    counts.push_back(b.is_object() ? jsonInt(b.get_object(), "count").value_or(0) : 0);
                // Without buckets, or with zeros only, no histogram is added; its painting divides
                // by the number of counts and by the largest one.
                if (!counts.empty() && *std::max_element(counts.begin(), counts.end()) >= 1) {
                    auto *bars = new Histogram(std::move(counts), this);
                    bars->setObjectName(QStringLiteral("library_filter_%1_histogram").arg(axis));
                    column->addWidget(bars);
                }
            }

    auto *presets = new QHBoxLayout;
    presets->setSpacing(8);
    for (const auto &[token, label] : spec.presets) {
        QPushButton *preset = textButton(label, QStringLiteral("library_filter_%1_preset_%2").arg(axis, token), this);
        preset->setCheckable(true);
        // Set before the connection below, so the starting state doesn't run the handler; that is
        // why the style is applied by hand on the next line.
        preset->setChecked(m_selection.contains(token));
        styleChip(preset, preset->isChecked());
        // The token is copied into the lambda by name because the loop's binding ends with each
        // pass, while the button lives on.
        connect(preset, &QPushButton::toggled, this, [this, preset, token = token](bool on) {
            if (on)
                m_selection.insert(token);
            else
                m_selection.remove(token);
            styleChip(preset, on);
        });
        presets->addWidget(preset);
    }
    presets->addStretch(1);
    column->addLayout(presets);

    auto *custom = new QHBoxLayout;
    m_min = new QLineEdit(this);
    m_min->setObjectName(QStringLiteral("library_filter_%1_custom_min").arg(axis));
    m_min->setPlaceholderText(spec.lowLabel);
    m_min->setFixedWidth(92);
    m_max = new QLineEdit(this);
    m_max->setObjectName(QStringLiteral("library_filter_%1_custom_max").arg(axis));
    m_max->setPlaceholderText(spec.highLabel);
    m_max->setFixedWidth(92);
    QPushButton *use = textButton(QStringLiteral("Use range"), QStringLiteral("library_filter_%1_custom_apply").arg(axis), this);
    connect(use, &QPushButton::clicked, this, &RangeSheet::applyCustom);
    custom->addWidget(m_min);
    custom->addWidget(m_max);
    custom->addWidget(use);
    custom->addStretch(1);
    column->addLayout(custom);
    m_error = makePlainLabel(QString(), this);
    m_error->setObjectName(QStringLiteral("library_filter_%1_custom_error").arg(axis));
    // The failure red reads below 4.5:1 on the sheet; its light form reads well.
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, Palette::failureText);
    m_error->setPalette(red);
    // Hidden until applyCustom() has a message, so it takes no room in the layout before that.
    m_error->hide();
    column->addWidget(m_error);

    addClearApply(
        this, column, axis,
        [this] {
            // Emptying the set first also drops tokens that have no preset button, such as a
            // custom range.
            m_selection.clear();
            // Only presets are checkable, which leaves out "Use range", "Clear" and "Apply".
            // Unchecking one runs its toggled handler, which restores the plain look.
            for (QPushButton *preset : findChildren<QPushButton *>())
                if (preset->isCheckable())
                    preset->setChecked(false);
        },
        [this] {
            // An empty set is written as well, so Clear followed by Apply removes the filter from
            // this axis.
            if (m_filter)
                m_filter->setAxisValues(m_spec.axis, m_selection);
            emit applied();
        });
}

void RangeSheet::applyCustom()
{
    // Yields either a token or an error text. On an error the sheet stays open and the store is
    // not touched.
    const RangeTokenResult result = rangeTokenOf(m_spec, m_min->text(), m_max->text());
    if (!result.token) {
        m_error->setText(result.error);
        m_error->show();
        return;
    }
    m_error->hide();
    // Writes the custom range as the axis's only value, so presets ticked in the sheet are not
    // stored with it.
    if (m_filter)
        m_filter->setAxisValues(m_spec.axis, {*result.token});
    emit applied();
}
