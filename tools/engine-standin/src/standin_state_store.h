#pragma once

#include <QString>

class QTemporaryDir;

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

/// What a stand-in keeps between its runs: named parts of one JSON document in a data folder that
/// only this user can enter (folder 0700, file 0600). Without a folder nothing is written, so a
/// test's stand-in starts fresh and keeps its parts in memory. A file that cannot be read is set
/// aside, never overwritten, and the stand-in starts from its defaults.
class StandinStateStore
{
public:
    /// The state file found at start that could not be read, and where it was kept.
    struct Unreadable
    {
        std::string keptAs; ///< absolute path of the set-aside file
        std::string reason;
    };

    StandinStateStore();
    /// Creates the folder (owner only) when missing and reads `fileName` there. `program` names the
    /// stand-in in what it says on stderr.
    explicit StandinStateStore(QString folder, QString fileName = QStringLiteral("state.json"),
                               std::string program = "tavolune-engine-standin");

    ~StandinStateStore();
    StandinStateStore(const StandinStateStore &) = delete;
    StandinStateStore &operator=(const StandinStateStore &) = delete;

    [[nodiscard]] bool keeps() const { return !m_folder.isEmpty(); }
    [[nodiscard]] QString folder() const { return m_folder; }
    /// Where the stand-in leaves files for the user: the data folder, or without one a temporary
    /// folder that goes with this store.
    [[nodiscard]] QString filesFolder() const;
    [[nodiscard]] QString filePath() const;
    /// The part saved under `name`, or null when none was.
    [[nodiscard]] const boost::json::value *part(std::string_view name) const;
    /// Replaces the part and writes the whole document at once (atomically, owner-only).
    void put(std::string_view name, boost::json::value value);
    void remove(std::string_view name);
    [[nodiscard]] const std::optional<Unreadable> &unreadable() const { return m_unreadable; }

private:
    void read();
    void write() const;

    QString m_folder;
    QString m_fileName;
    std::string m_program;
    boost::json::object m_parts;
    std::optional<Unreadable> m_unreadable;
    mutable std::unique_ptr<QTemporaryDir> m_scratch;
};

} // namespace standin
