#pragma once

#include "kit/json.h"
#include "kit/preferences.h"
#include "kit/one_shot.h"
#include "kit/secure_store.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

/// The secure store in memory; `failing` makes every call fail as a locked keyring would.
class MemorySecureStore final : public SecureStore
{
public:
    std::map<QString, QString> entries;
    bool failing = false;
    int reads = 0;

    QCoro::Task<Answer> read(QString name) override
    {
        ++reads;
        if (failing)
            co_return Answer{Status::Failed, {}, QStringLiteral("the keyring is locked")};
        const auto it = entries.find(name);
        if (it == entries.end())
            co_return Answer{Status::NotFound, {}, {}};
        co_return Answer{Status::Ok, it->second, {}};
    }
    QCoro::Task<Answer> write(QString name, QString value) override
    {
        if (failing)
            co_return Answer{Status::Failed, {}, QStringLiteral("the keyring is locked")};
        entries[name] = value;
        co_return Answer{};
    }
    QCoro::Task<Answer> remove(QString name) override
    {
        if (failing)
            co_return Answer{Status::Failed, {}, QStringLiteral("the keyring is locked")};
        co_return Answer{entries.erase(name) ? Status::Ok : Status::NotFound, {}, {}};
    }
};

/// One engine answer a test scripts: the reply, or a failed request when none; it waits for its gate
/// when it has one.
struct ScriptedAnswer
{
    std::optional<json::object> reply;
    std::shared_ptr<OneShot<bool>> gate = {};
};

inline QCoro::Task<json::object> play(ScriptedAnswer answer)
{
    if (answer.gate)
        co_await *answer.gate;
    if (!answer.reply)
        throw std::runtime_error("the request failed");
    co_return *answer.reply;
}

/// A preference file in a folder of its own and the secure store beside it, as a device keeps them.
struct DeviceStorage
{
    QTemporaryDir dir;
    Preferences prefs{dir.filePath(QStringLiteral("prefs.ini"))};
    MemorySecureStore secrets;

    /// The preference file as written so far.
    [[nodiscard]] QByteArray prefsFile()
    {
        prefs.sync();
        QFile file(prefs.fileName());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "the preference file was never written";
        return file.readAll();
    }
};
