#include "standin_state_store.h"

#include "common/json_writer.h"

#include <boost/json/parse.hpp>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>
#include <utility>

namespace standin {

namespace {

// A state file is small (settings, mixes, playlists, accounts); a huge one is not ours to load.
constexpr qint64 kMaxStateBytes = 64LL * 1024 * 1024;
constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

StandinStateStore::StandinStateStore(QString folder, QString fileName, std::string program)
    : m_folder(std::move(folder))
    , m_fileName(std::move(fileName))
    , m_program(std::move(program))
{
    if (m_folder.isEmpty())
        return;
    m_folder = QDir(m_folder).absolutePath();
    if (!QDir().mkpath(m_folder)) {
        std::fprintf(stderr, "%s: cannot make the data folder %s; nothing will be kept this run\n", m_program.c_str(),
                     qPrintable(m_folder));
        m_folder.clear();
        return;
    }
    // Tokens are kept here: a folder made wider by hand is narrowed again.
    QFile::setPermissions(m_folder, kOwnerOnly | QFileDevice::ExeOwner);
    read();
}

StandinStateStore::StandinStateStore() = default;
StandinStateStore::~StandinStateStore() = default;

QString StandinStateStore::filesFolder() const
{
    if (keeps())
        return m_folder;
    if (!m_scratch)
        m_scratch = std::make_unique<QTemporaryDir>();
    return m_scratch->path();
}

QString StandinStateStore::filePath() const
{
    return m_folder.isEmpty() ? QString() : QDir(m_folder).filePath(m_fileName);
}

void StandinStateStore::read()
{
    QFile file(filePath());
    if (!file.exists())
        return;
    std::string reason;
    if (file.size() > kMaxStateBytes) {
        reason = "larger than " + std::to_string(kMaxStateBytes) + " bytes";
    } else if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString().toStdString();
    } else {
        boost::system::error_code ec;
        auto value = boost::json::parse(file.readAll().toStdString(), ec);
        file.close();
        if (!ec && value.is_object()) {
            m_parts = std::move(value.get_object());
            QFile::setPermissions(filePath(), kOwnerOnly);
            return;
        }
        reason = ec ? ec.message() : "not a JSON object";
    }
    const QString keptAs = filePath() + QStringLiteral(".unreadable-")
                           + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QFile::remove(keptAs);
    if (!QFile::rename(filePath(), keptAs)) {
        // Left in place it would be overwritten by the next save: keep nothing instead.
        std::fprintf(stderr,
                     "%s: state file %s is unreadable (%s) and could not be set aside; "
                     "nothing will be kept this run\n",
                     m_program.c_str(), qPrintable(filePath()), reason.c_str());
        m_unreadable = Unreadable{filePath().toStdString(), reason};
        m_folder.clear();
        return;
    }
    std::fprintf(stderr, "%s: state file was unreadable (%s); kept as %s, starting from defaults\n", m_program.c_str(),
                 reason.c_str(), qPrintable(keptAs));
    m_unreadable = Unreadable{keptAs.toStdString(), reason};
}

const boost::json::value *StandinStateStore::part(std::string_view name) const
{
    return m_parts.if_contains(name);
}

void StandinStateStore::put(std::string_view name, boost::json::value value)
{
    m_parts[name] = std::move(value);
    write();
}

void StandinStateStore::remove(std::string_view name)
{
    if (m_parts.erase(name) > 0)
        write();
}

void StandinStateStore::write() const
{
    if (!keeps())
        return;
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "%s: cannot save state: %s\n", m_program.c_str(), qPrintable(file.errorString()));
        return;
    }
    // The new file is narrowed before anything is written into it.
    file.setPermissions(kOwnerOnly);
    file.write(QByteArray::fromStdString(encodeJson(m_parts)));
    if (!file.commit())
        std::fprintf(stderr, "%s: cannot save state: %s\n", m_program.c_str(), qPrintable(file.errorString()));
}

} // namespace standin
