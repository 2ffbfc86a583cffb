/*
 * Keeps track of one selected object on the roll while the mix's sections change underneath it.
 * The selection is a description, not a pointer, so after each change `reresolve` searches the new
 * sections for a match with `existsIn`. The outcome is to keep the selection, to keep it but flag
 * it as outside the window, or to drop it and hold its label for a message. A selection and a
 * vanished label are never held together, and the outside flag is set only while something is
 * selected.
 */
#include "state/roll_page/roll_selection.h"

#include "generated/product_copy.h"
#include "state/deck/fact_hash.h"

#include <algorithm>

namespace {

QString optionalText(const std::optional<int> &value)
{
    return value ? QString::number(*value) : QStringLiteral("null");
}

QString optionalText(const std::optional<std::string> &value)
{
    return value ? QString::fromStdString(*value) : QStringLiteral("null");
}

// An absent lane compares unequal to both literals and so lands on the main vocals, like an
// unknown name.
const VocalLineList &linesOfLane(const MixSegmentView &section, const std::optional<std::string> &lane)
{
    if (lane == "line")
        return section.lineVocalLines;
    if (lane == "section")
        return section.sectionVocalLines;
    return section.mainVocalLines;
}

} // namespace

QString rollObjectKindText(RollObjectKind kind)
{
    switch (kind) {
    case RollObjectKind::Compseg:
        return QStringLiteral("RollObjectKind.compseg");
    case RollObjectKind::SecondaryMain:
        return QStringLiteral("RollObjectKind.secondaryMain");
    case RollObjectKind::VocalRect:
        return QStringLiteral("RollObjectKind.vocalRect");
    // Leaves the switch for the shared return below, which also gives a value outside the enum a
    // text.
    case RollObjectKind::Transition:
        break;
    }
    return QStringLiteral("RollObjectKind.transition");
}

QString selectionReresolveText(SelectionReresolve result)
{
    switch (result) {
    case SelectionReresolve::Present:
        return QStringLiteral("SelectionReresolve.present");
    case SelectionReresolve::Vanished:
        return QStringLiteral("SelectionReresolve.vanished");
    case SelectionReresolve::OutsideWindow:
        return QStringLiteral("SelectionReresolve.outsideWindow");
    case SelectionReresolve::None:
        break;
    }
    return QStringLiteral("SelectionReresolve.none");
}

bool SelectedRollObject::operator==(const SelectedRollObject &o) const
{
    return kind == o.kind && compseg == o.compseg && original == o.original && lane == o.lane && segref == o.segref
           && mainClip == o.mainClip;
}

// Mixes in the same six fields that `operator==` compares, so equal objects hash alike. Adding the
// owning section or the label here alone would break hashed containers, since equal objects could
// then land in different buckets.
std::size_t SelectedRollObjectHash::operator()(const SelectedRollObject &o) const
{
    std::size_t seed = 0;
    fact_hash::combine(seed, static_cast<int>(o.kind));
    fact_hash::combine(seed, o.compseg);
    fact_hash::combine(seed, o.original);
    fact_hash::combine(seed, o.lane);
    fact_hash::combine(seed, o.segref);
    fact_hash::combine(seed, o.mainClip);
    return seed;
}

QString SelectedRollObject::text() const
{
    // `section` with index 1 drops the part before the dot, so "RollObjectKind.vocalRect" is
    // printed as "vocalRect".
    return QStringLiteral("SelectedRollObject(") + rollObjectKindText(kind).section(QLatin1Char('.'), 1)
           + QStringLiteral(", compseg=") + optionalText(compseg) + QStringLiteral(", original=")
           + optionalText(original) + QStringLiteral(", lane=") + optionalText(lane) + QStringLiteral(", segref=")
           + optionalText(segref) + QStringLiteral(", mainClip=") + optionalText(mainClip) + QLatin1Char(')');
}

bool SelectedRollObject::existsIn(const MixSegmentList &sections) const
{
    // Without a section index nothing matches. The main clip is compared only when the selection
    // recorded one, so a selection without it survives a change of the section's song.
    const auto sameSection = [this](const MixSegmentView &s) {
        return compseg && s.compsegIndex == *compseg && (!mainClip || s.instrumentalClipId == *mainClip);
    };
    return std::any_of(sections.begin(), sections.end(), [&](const MixSegmentPtr &section) {
        const MixSegmentView &s = *section;
        switch (kind) {
        // A section and a transition can carry the same index test, so the transition flag
        // decides: a section that has turned into a transition no longer matches a Compseg
        // selection.
        case RollObjectKind::Compseg:
            return sameSection(s) && !s.isTransition;
        case RollObjectKind::Transition:
            return sameSection(s) && s.isTransition;
        case RollObjectKind::SecondaryMain:
            return sameSection(s) && original
                   && std::any_of(s.secondaryMains.begin(), s.secondaryMains.end(),
                                  [this](const SecondaryMainView &m) { return m.originalIndex == *original; });
        case RollObjectKind::VocalRect:
            break;
        }
        // A vocal is looked up by its segment reference in the chosen lane of every section until
        // one matches. Its section index and main clip are not consulted, so a vocal that moved to
        // another section is still present.
        const VocalLineList &lines = linesOfLane(s, lane);
        return std::any_of(lines.begin(), lines.end(),
                           [this](const VocalLinePtr &line) { return line->segrefId == segref; });
    });
}

void RollSelection::select(const SelectedRollObject &object)
{
    // Selecting an equal object again stays silent unless the outside flag has to be lowered.
    // Equality ignores label and owning section, so the stored ones are kept on this early return.
    if (m_selected == object && !m_vanishedLabel && !m_outsideWindow)
        return;
    m_selected = object;
    m_vanishedLabel.reset();
    m_outsideWindow = false;
    emit changed();
}

void RollSelection::clear()
{
    if (!m_selected && !m_vanishedLabel && !m_outsideWindow)
        return;
    m_selected.reset();
    m_vanishedLabel.reset();
    m_outsideWindow = false;
    emit changed();
}

// Tries the outcomes in a fixed order: nothing selected, found, before the window, vanished.
// Finding the object must come before the index test, because a vocal can be found in a section
// other than its recorded owner.
SelectionReresolve RollSelection::reresolve(const MixSegmentList &sections)
{
    if (!m_selected)
        return SelectionReresolve::None;
    if (m_selected->existsIn(sections)) {
        // `exchange` gives the old flag, so listeners hear only of the change back into the
        // window, not of each refresh that finds the object.
        if (std::exchange(m_outsideWindow, false))
            emit changed();
        return SelectionReresolve::Present;
    }
    // A vocal records its section in a separate field, because its identity does not depend on the
    // section.
    const std::optional<int> index = m_selected->kind == RollObjectKind::VocalRect ? m_selected->owningCompseg
                                                                                   : m_selected->compseg;
    // The sections need not be sorted, hence the search for the smallest index. With no sections,
    // or no recorded index, there is no window to compare with and the selection vanishes.
    if (index && !sections.empty()) {
        const auto first = std::min_element(sections.begin(), sections.end(), [](const auto &a, const auto &b) {
            return a->compsegIndex < b->compsegIndex;
        });
        // With known sections 5 to 9, a selection in section 3 is kept and flagged, while an
        // unmatched one in section 6 or 12 vanishes.
        if (*index < (*first)->compsegIndex) {
            if (!std::exchange(m_outsideWindow, true))
                emit changed();
            return SelectionReresolve::OutsideWindow;
        }
    }
    // The label must be copied before the reset destroys the object that holds it.
    m_vanishedLabel = m_selected->label;
    m_selected.reset();
    m_outsideWindow = false;
    emit changed();
    return SelectionReresolve::Vanished;
}

std::optional<QString> RollSelection::takeVanishedLabel()
{
    return std::exchange(m_vanishedLabel, std::nullopt);
}

QString selectionVanishedMessage(const std::optional<QString> &label)
{
    if (label)
        return ProductCopy::selectionLabelNoLongerInMix(*label);
    return QStringLiteral("That selection is no longer in the mix");
}
