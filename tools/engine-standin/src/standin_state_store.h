#pragma once

#include <QString>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace standin {

/// What the engine keeps between its runs: named parts of one JSON document (`state.json`) in a data
/// folder that only this user can enter. Without a folder nothing is kept, so a test's engine starts
/// fresh. A file that cannot be read is set aside, never overwritten, and the engine starts from its
/// defaults.
class StandinStateStore
{
public:
    /// The state file found at start that could not be read, and where it was kept.
    struct Unreadable
    {
        std::string keptAs; ///< absolute path of the set-aside file
        std::string reason;
    };

    StandinStateStore() = default;
    /// Creates the folder (owner only) when missing and reads what was saved there.
    explicit StandinStateStore(QString folder);

    [[nodiscard]] bool keeps() const { return !m_folder.isEmpty(); }
    [[nodiscard]] QString folder() const { return m_folder; }
    /// The part saved under `name`, or null when none was.
    [[nodiscard]] const boost::json::value *part(std::string_view name) const;
    /// Replaces the part and writes the whole document at once (atomically, owner-only).
    void put(std::string_view name, boost::json::value value);
    void remove(std::string_view name);
    [[nodiscard]] const std::optional<Unreadable> &unreadable() const { return m_unreadable; }

private:
    void read();
    void write() const;
    [[nodiscard]] QString filePath() const;

    QString m_folder;
    boost::json::object m_parts;
    std::optional<Unreadable> m_unreadable;
};

} // namespace standin
