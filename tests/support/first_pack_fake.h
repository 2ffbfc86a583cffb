/*
 * Answers a first-pack controller's queries from fields that a test sets, with no real work behind
 * them. Setters store a fact and then emit `changed`, so listeners can read the new state back,
 * while attach, retry and dispose calls are counted for the test to check.
 */
#pragma once

#include "state/onboarding/first_pack.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

/// A first-pack controller whose facts a test scripts; every setter notifies like the real one.
class FakeFirstPackController : public FirstPackController
{
public:
    explicit FakeFirstPackController(FirstPackActions given = {})
        : actions(std::move(given))
    {}

    FirstPackActions actions;
    AccountStore *attachedAccount = nullptr;
    HostCollectionsStore *attachedHost = nullptr;
    int attachCalls = 0;
    int retryCalls = 0;
    int disposeCalls = 0;
    /// `retryList` throws this text when set.
    std::optional<QString> retryThrows;

    void attach(AccountStore *account, HostCollectionsStore *hostCollections) override
    {
        // A call after disposal is ignored and left out of `attachCalls`, and the stores attached
        // earlier stay recorded.
        if (disposed())
            return;
        ++attachCalls;
        attachedAccount = account;
        attachedHost = hostCollections;
    }

    [[nodiscard]] bool engaged() const override { return m_engaged; }
    [[nodiscard]] bool showsAt(FirstPackPlace place) const override { return m_places.count(place) > 0; }
    [[nodiscard]] bool retryingList() const override { return m_retrying; }
    [[nodiscard]] std::optional<QString> unavailableReason() const override { return m_unavailable; }
    [[nodiscard]] std::optional<QString> failure() const override { return m_failure; }
    [[nodiscard]] bool canRetryList() const override { return m_canRetry; }

    QCoro::Task<> retryList() override
    {
        // Counted before the throw, so a failing retry still shows. The exception travels in the
        // task and reaches whoever awaits it.
        ++retryCalls;
        if (retryThrows)
            throw std::runtime_error(retryThrows->toStdString());
        co_return;
    }

    // The comma operator finishes the assignment before `notify()` runs, so a listener reading
    // `engaged()` from the signal sees the new value. Setting the same value again still notifies.
    void setEngaged(bool on) { m_engaged = on, notify(); }
    void setPlaces(std::set<FirstPackPlace> places) { m_places = std::move(places), notify(); }
    void setRetrying(bool on) { m_retrying = on, notify(); }
    void setUnavailable(std::optional<QString> reason) { m_unavailable = std::move(reason), notify(); }
    void setFailure(std::optional<QString> text) { m_failure = std::move(text), notify(); }
    void setCanRetry(bool on) { m_canRetry = on, notify(); }

protected:
    void disposeImpl() override { ++disposeCalls; }

private:
    void notify() { emit changed(); }

    bool m_engaged = false;
    std::set<FirstPackPlace> m_places;
    bool m_retrying = false;
    std::optional<QString> m_unavailable;
    std::optional<QString> m_failure;
    bool m_canRetry = false;
};
