#pragma once

#include "models/mix/mix_segment.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <optional>
#include <string>

/// What can be selected on the roll.
enum class RollObjectKind { Compseg, SecondaryMain, VocalRect, Transition };

/// "RollObjectKind." and the name.
[[nodiscard]] QString rollObjectKindText(RollObjectKind kind);

/// The thing selected on the roll. Equal when kind, section, original index, lane, segment reference
/// and main clip are equal; the owning section and the label do not count.
struct SelectedRollObject
{
    RollObjectKind kind = RollObjectKind::Compseg;
    /// For a section, a transition and a secondary main.
    std::optional<int> compseg;
    /// A secondary main's original index.
    std::optional<int> original;
    /// A vocal's lane: "line", "section", anything else the main vocals.
    std::optional<std::string> lane;
    std::optional<std::string> segref;
    /// The section's main song when it was selected.
    std::optional<std::string> mainClip;
    /// The section that owns a vocal.
    std::optional<int> owningCompseg;
    /// The song as messages name it.
    std::optional<QString> label;

    /// Whether it is still in the mix's sections (a section that now plays another main song is not).
    [[nodiscard]] bool existsIn(const MixSegmentList &sections) const;
    [[nodiscard]] QString text() const;
    bool operator==(const SelectedRollObject &other) const;
};

struct SelectedRollObjectHash
{
    std::size_t operator()(const SelectedRollObject &object) const;
};

enum class SelectionReresolve { Present, Vanished, OutsideWindow, None };

/// "SelectionReresolve." and the name.
[[nodiscard]] QString selectionReresolveText(SelectionReresolve result);

/// What is selected on the roll while one mix page is open.
class RollSelection : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] const std::optional<SelectedRollObject> &selected() const { return m_selected; }
    [[nodiscard]] const std::optional<QString> &vanishedLabel() const { return m_vanishedLabel; }
    [[nodiscard]] bool outsideWindow() const { return m_outsideWindow; }

    void select(const SelectedRollObject &object);
    void clear();
    /// After the sections changed: present, before the window of known sections (kept and
    /// flagged), or vanished (cleared; its label held until taken).
    SelectionReresolve reresolve(const MixSegmentList &sections);
    /// The vanished label, once; no notification.
    std::optional<QString> takeVanishedLabel();

signals:
    void changed();

private:
    std::optional<SelectedRollObject> m_selected;
    std::optional<QString> m_vanishedLabel;
    bool m_outsideWindow = false;
};

/// The snack bar text of a selection that vanished from the mix.
[[nodiscard]] QString selectionVanishedMessage(const std::optional<QString> &label);
