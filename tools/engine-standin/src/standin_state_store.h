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
/// only this user can enter (folder 0700, file 0600), and small notes in files of their own beside
/// it. Without a folder nothing is written, so a test's stand-in starts fresh and keeps its parts in
/// memory. Every stand-in that keeps state goes through these rules:
/// - a data folder or state file that is a symbolic link, is owned by another user, or a folder
///   others can write to is refused: the stand-in says so and runs without a data folder;
/// - a state file that cannot be read, or is larger than `kMaxStateBytes`, is set aside, never
///   overwritten, and the stand-in starts from its defaults;
/// - a part its reader cannot read is reported with `partUnreadable`, which keeps a copy of the
///   file aside before anything overwrites it.
class StandinStateStore
{
public:
    /// Well above what a stand-in writes: the engine's state for a 200,000-file music folder with
    /// every song edited (hidden, rated, tagged, renamed, its kind set) is about 60 MB, and a save
    /// that would pass this is refused. A bigger file is not one of ours.
    static constexpr qint64 kMaxStateBytes = 128LL * 1024 * 1024;
    /// A note is a name or two.
    static constexpr qint64 kMaxNoteBytes = 4096;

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
    /// Why the data folder given was not used (empty when it was, or none was given).
    [[nodiscard]] const std::string &refused() const { return m_refused; }

    /// The part `name` could not be read (`why`): says so, and keeps the state file as it stands
    /// aside (once a run) before the part is overwritten. Answers where the copy is, or empty when
    /// none could be made (then nothing is kept this run).
    std::string partUnreadable(std::string_view name, std::string_view why);
    /// Where the file with unreadable parts was copied this run, when it was.
    [[nodiscard]] const std::string &partsKeptAs() const { return m_partsKeptAs; }

    /// A short text kept in its own file `name` beside the state file, so it outlives a state file
    /// that cannot be read; none when there is none or it cannot be trusted.
    [[nodiscard]] std::optional<std::string> note(const QString &name) const;
    void putNote(const QString &name, const std::string &text);

private:
    /// Takes the data folder when it can be trusted, and reads the state file there.
    void open();
    void read();
    void write() const;
    void refuse(const std::string &why);
    void setAside(const std::string &reason);

    QString m_folder;
    QString m_fileName;
    std::string m_program;
    boost::json::object m_parts;
    std::optional<Unreadable> m_unreadable;
    std::string m_refused;
    std::string m_partsKeptAs;
    mutable std::unique_ptr<QTemporaryDir> m_scratch;
};

} // namespace standin
