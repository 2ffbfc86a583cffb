#pragma once

#include "kit/secure_store.h"

#include <QString>

#include <map>

/// The secure store in memory; `failing` makes every call fail as a locked keyring would.
class MemorySecureStore final : public SecureStore
{
public:
    std::map<QString, QString> entries;
    bool failing = false;

    QCoro::Task<Answer> read(QString name) override
    {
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
