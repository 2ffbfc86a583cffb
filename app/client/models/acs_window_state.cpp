/*
 * Reads pushes about song-selection contexts and keeps the list of those degraded now. `fromPush`
 * makes a state from a push, `applied` returns a copy of the report with that state merged in, and
 * `exhausted` and `unwindowed` pick the first entry of their kind. A report is not changed in
 * place, so its holder must keep what `applied` returns.
 */
#include "models/acs_window_state.h"

#include "kit/json.h"

#include <algorithm>

namespace {

QString boolText(std::optional<bool> value)
{
    return value ? (*value ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
}

QString intText(std::optional<std::int64_t> value)
{
    return value ? QString::number(*value) : QStringLiteral("null");
}

} // namespace

std::optional<AcsWindowState> AcsWindowState::fromPush(const json::object &push)
{
    const auto degraded = jsonBool(push, "degraded");
    if (!degraded)
        return std::nullopt;
    AcsWindowState state;
    const auto context = jsonQString(push, "context");
    // Pushes without a name share this one context, so in a report a later one replaces or clears
    // an earlier one.
    state.context = context && !context->isEmpty() ? *context : QStringLiteral("(unnamed window)");
    state.degraded = *degraded;
    state.cause = jsonQString(push, "cause");
    state.window = jsonQString(push, "window");
    state.seeded = jsonBool(push, "seeded");
    state.poolSize = jsonInt(push, "pool_size");
    state.windowTarget = jsonInt(push, "window_target");
    state.poolExhausted = jsonBool(push, "pool_exhausted");
    return state;
}

QString AcsWindowState::toString() const
{
    return QStringLiteral("AcsWindowState(") + context + QStringLiteral(", degraded: ") + boolText(degraded)
           + QStringLiteral(", cause: ") + cause.value_or(QStringLiteral("null")) + QStringLiteral(", window: ")
           + window.value_or(QStringLiteral("null")) + QStringLiteral(", seeded: ") + boolText(seeded)
           + QStringLiteral(", poolSize: ") + intText(poolSize) + QStringLiteral(", windowTarget: ")
           + intText(windowTarget) + QStringLiteral(", poolExhausted: ") + boolText(poolExhausted) + QLatin1Char(')');
}

// The pointer leads into this report's own list, so it must not be used after the report is
// replaced or destroyed.
const AcsWindowState *AcsWindowReport::find(const QString &context) const
{
    const auto it = std::find_if(m_states.begin(), m_states.end(), [&](const Entry &e) { return e.first == context; });
    return it == m_states.end() ? nullptr : &it->second;
}

AcsWindowReport AcsWindowReport::applied(const AcsWindowState &state) const
{
    AcsWindowReport next = *this;
    auto &states = next.m_states;
    // The search runs on the copy, because the iterator is used to change that same list.
    const auto it = std::find_if(states.begin(), states.end(),
                                 [&](const Entry &e) { return e.first == state.context; });
    if (!state.degraded) {
        if (it != states.end())
            states.erase(it);
    } else if (it != states.end()) {
        // Overwriting keeps the place: with A and B listed, a new degraded A leaves A, B, while A
        // recovering and degrading again gives B, A.
        it->second = state;
    } else {
        states.emplace_back(state.context, state);
    }
    return next;
}

std::optional<AcsWindowState> AcsWindowReport::exhausted() const
{
    // An absent `poolExhausted` does not count as exhausted, but an absent `seeded` passes; only a
    // definite false rules the entry out.
    for (const auto &[context, state] : m_states)
        if (state.degraded && state.poolExhausted == true && state.seeded != false)
            return state;
    return std::nullopt;
}

std::optional<AcsWindowState> AcsWindowReport::unwindowed() const
{
    for (const auto &[context, state] : m_states)
        if (state.degraded && state.cause == QStringLiteral("zero_residents") && state.seeded != false)
            return state;
    return std::nullopt;
}
