#include "standin_state_store.h"

#include "common/json_writer.h"

#include <boost/json/parse.hpp>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <utility>

namespace standin {

namespace {

constexpr auto kFileName = "state.json";
// A state file is small (settings, mixes, playlists); a huge one is not ours to load.
constexpr qint64 kMaxStateBytes = 64LL * 1024 * 1024;
constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

StandinStateStore::StandinStateStore(QString folder)
    : m_folder(std::move(folder))
{
    if (m_folder.isEmpty())
        return;
    QDir().mkpath(m_folder);
    QFile::setPermissions(m_folder, kOwnerOnly | QFileDevice::ExeOwner);
    read();
}

QString StandinStateStore::filePath() const
{
    return QDir(m_folder).filePath(QString::fromLatin1(kFileName));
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
            return;
        }
        reason = ec ? ec.message() : "not a JSON object";
    }
    const QString keptAs = filePath() + QStringLiteral(".unreadable-")
                           + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QFile::remove(keptAs);
    if (!QFile::rename(filePath(), keptAs)) {
        // Left in place it would be overwritten by the next save: keep nothing instead.
        std::fprintf(stderr, "tavolune-engine-standin: state file %s is unreadable (%s) and could not be set aside; "
                             "nothing will be kept this run\n",
                     qPrintable(filePath()), reason.c_str());
        m_unreadable = Unreadable{filePath().toStdString(), reason};
        m_folder.clear();
        return;
    }
    std::fprintf(stderr, "tavolune-engine-standin: state file was unreadable (%s); kept as %s, starting from defaults\n",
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
        std::fprintf(stderr, "tavolune-engine-standin: cannot save state: %s\n", qPrintable(file.errorString()));
        return;
    }
    file.setPermissions(kOwnerOnly);
    file.write(QByteArray::fromStdString(encodeJson(m_parts)));
    if (!file.commit())
        std::fprintf(stderr, "tavolune-engine-standin: cannot save state: %s\n", qPrintable(file.errorString()));
}

} // namespace standin
