/*
 * Implements the keychain interface over a map, so the vault can be tested without a system
 * keychain; each call returns its forced status when one is set and otherwise works on the stored
 * items.
 */
#pragma once

#include "token_vault.h"

#include <map>
#include <optional>
#include <utility>

/// A keychain in memory whose next answers can be forced.
class FakeKeychain final : public Keychain
{
public:
    QCoro::Task<ReadAnswer> read(QString service, QString key) override
    {
        if (readStatus)
            co_return ReadAnswer{*readStatus, {}};
        const auto it = items.find({service, key});
        if (it == items.end())
            co_return ReadAnswer{kItemNotFound, {}};
        co_return ReadAnswer{0, it->second};
    }
    QCoro::Task<int> write(QString service, QString key, QByteArray data) override
    {
        // Counted before the forced status is looked at, so a write that is made to fail still
        // counts.
        ++writes;
        if (writeStatus)
            co_return *writeStatus;
        items[{service, key}] = data;
        co_return 0;
    }
    QCoro::Task<int> remove(QString service, QString key) override
    {
        if (removeStatus)
            co_return *removeStatus;
        co_return items.erase({service, key}) ? 0 : kItemNotFound;
    }

    std::map<std::pair<QString, QString>, QByteArray> items;
    std::optional<int> readStatus;
    std::optional<int> writeStatus;
    std::optional<int> removeStatus;
    int writes = 0;
};
