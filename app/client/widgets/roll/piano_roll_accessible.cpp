/*
 * Presents the entries of PianoRoll::accessibilityNodes() to Qt's accessibility layer as children
 * of the roll's widget, though no QObject stands behind them. The factory makes the interface of
 * the widget, which in turn makes a child interface when an index is first asked for and registers
 * it with Qt. A child holds only the roll and its index and fetches the node list anew for each
 * answer, so it follows the roll's present state and turns invalid once its index falls outside
 * the list.
 */
#include "widgets/roll/piano_roll_accessible.h"

#include "widgets/roll/piano_roll.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

namespace {

class RollNodeAccessible final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    RollNodeAccessible(PianoRoll *roll, int index)
        : m_roll(roll)
        , m_index(index)
    {}

    [[nodiscard]] bool isValid() const override { return m_roll && node().has_value(); }
    [[nodiscard]] QObject *object() const override { return nullptr; }
    [[nodiscard]] QWindow *window() const override { return m_roll ? m_roll->window()->windowHandle() : nullptr; }
    [[nodiscard]] QAccessibleInterface *focusChild() const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface *parent() const override
    {
        return m_roll ? QAccessible::queryAccessibleInterface(m_roll.data()) : nullptr;
    }
    [[nodiscard]] QAccessibleInterface *child(int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        const auto n = node();
        if (!n)
            return {};
        switch (t) {
        case QAccessible::Name:
            return n->label;
        case QAccessible::Description:
        case QAccessible::Help:
            return n->hint;
        case QAccessible::Value:
            return n->value;
        case QAccessible::UserText:
            return n->key;
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override {}
    [[nodiscard]] QRect rect() const override
    {
        const auto n = node();
        if (!n || !m_roll)
            return {};
        // Screen coordinates are expected here, so the corner is mapped out of the widget. Corner
        // and size are rounded apart: x 10.6 with width 20.4 gives 11 and 20.
        return QRect(m_roll->mapToGlobal(n->rect.topLeft().toPoint()), n->rect.size().toSize());
    }
    [[nodiscard]] QAccessible::Role role() const override
    {
        const auto n = node();
        return n && n->activate ? QAccessible::Button : QAccessible::StaticText;
    }
    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State s;
        const auto n = node();
        if (n && n->selected) {
            s.selectable = true;
            s.selected = true;
        }
        // The first test asks whether the node has a checked state at all, the dereference reads
        // it, so an unchecked node is still announced as checkable.
        if (n && n->checked) {
            s.checkable = true;
            s.checked = *n->checked;
        }
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast is needed because the action base is a second base at its own address; a bare
        // this turned into void* would point to the wrong one.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    [[nodiscard]] QStringList actionNames() const override
    {
        const auto n = node();
        return n && n->activate ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString &name) override
    {
        const auto n = node();
        // The node is a copy, so its callable stays alive even if running it makes the roll change
        // its nodes.
        if (n && n->activate && name == pressAction())
            n->activate();
    }
    [[nodiscard]] QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    [[nodiscard]] std::optional<RollA11yNode> node() const
    {
        if (!m_roll)
            return std::nullopt;
        const auto nodes = m_roll->accessibilityNodes();
        if (m_index < 0 || m_index >= static_cast<int>(nodes.size()))
            return std::nullopt;
        return nodes[static_cast<std::size_t>(m_index)];
    }
    // Becomes null when the roll is destroyed, which every use checks first.
    QPointer<PianoRoll> m_roll;
    int m_index;
};

class PianoRollAccessible final : public QAccessibleWidget
{
public:
    explicit PianoRollAccessible(PianoRoll *roll)
        : QAccessibleWidget(roll, QAccessible::Grouping, QStringLiteral("Live mix"))
    {}
    ~PianoRollAccessible() override
    {
        // Qt owns the registered children, so they are removed by id through QAccessible and not
        // with delete.
        for (const auto &entry : m_ids)
            QAccessible::deleteAccessibleInterface(entry.second);
    }
    [[nodiscard]] int childCount() const override { return static_cast<int>(roll()->accessibilityNodes().size()); }
    [[nodiscard]] QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Entries stay when the node list shrinks and serve again when it grows: a child stands
        // for a position, not for a particular node.
        auto it = m_ids.find(index);
        if (it == m_ids.end()) {
            auto *iface = new RollNodeAccessible(roll(), index);
            it = m_ids.emplace(index, QAccessible::registerAccessibleInterface(iface)).first;
        }
        return QAccessible::accessibleInterface(it->second);
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Finds only children that child() has already made.
        for (const auto &[index, id] : m_ids) {
            if (QAccessible::accessibleInterface(id) == child)
                return index;
        }
        return -1;
    }

private:
    [[nodiscard]] PianoRoll *roll() const { return static_cast<PianoRoll *>(widget()); }
    // Mutable because the const child() fills it on demand.
    mutable std::map<int, QAccessible::Id> m_ids;
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    // Returning null for other classes lets Qt go on to its other factories.
    if (className == u"PianoRoll" && object && object->isWidgetType())
        return new PianoRollAccessible(static_cast<PianoRoll *>(object));
    return nullptr;
}

} // namespace

void installPianoRollAccessibility()
{
    // The static's initializer runs once, so repeated calls do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}
