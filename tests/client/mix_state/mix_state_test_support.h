#pragma once

#include "kit/log/action_telemetry.h"
#include "kit/json.h"

#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <string_view>

/// Parses a JSON object written inline in a test; a typo in the test text fails loudly.
inline json::object jsonObjectOf(std::string_view text)
{
    auto parsed = parseJson(text);
    if (!parsed || !parsed->is_object()) {
        ADD_FAILURE() << "bad test JSON: " << text;
        return {};
    }
    return parsed->as_object();
}

inline json::value jsonValueOf(std::string_view text)
{
    auto parsed = parseJson(text);
    if (!parsed) {
        ADD_FAILURE() << "bad test JSON: " << text;
        return {};
    }
    return *parsed;
}

/// Collects the action telemetry lines written while it lives.
class TelemetryCapture
{
public:
    TelemetryCapture()
    {
        m_previous = setActionTelemetryObserver([this](const QString &text) { lines.append(text); });
    }
    ~TelemetryCapture() { setActionTelemetryObserver(std::move(m_previous)); }
    TelemetryCapture(const TelemetryCapture &) = delete;
    TelemetryCapture &operator=(const TelemetryCapture &) = delete;

    QStringList lines;

private:
    ActionTelemetryObserver m_previous;
};

/// Counts a store's `changed()` notifications.
template<class Store>
class ChangeCounter
{
public:
    explicit ChangeCounter(Store &store)
    {
        QObject::connect(&store, &Store::changed, &m_context, [this] { ++count; });
    }
    int take()
    {
        const int seen = count;
        count = 0;
        return seen;
    }
    int count = 0;

private:
    QObject m_context;
};
