#pragma once

#include <QString>

#include <map>

/// Scroll offsets of lists kept by name, for lists whose screen is rebuilt (a tab switch, a
/// playlist opened or closed) while the place the user scrolled to should stay.
class ScrollOffsets
{
public:
    [[nodiscard]] int offset(const QString &name) const
    {
        const auto it = m_offsets.find(name);
        return it == m_offsets.end() ? 0 : it->second;
    }
    void setOffset(const QString &name, int offset) { m_offsets[name] = offset; }

private:
    std::map<QString, int> m_offsets;
};
