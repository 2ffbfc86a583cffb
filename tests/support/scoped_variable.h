/*
 * Swaps the value of one environment variable for the length of a scope, saving the old state
 * before the change and restoring it on destruction.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

/// Sets (or, with no value, removes) one environment variable while it lives.
class ScopedVariable
{
public:
    ScopedVariable(const char *name, std::optional<QByteArray> value)
        : m_name(name)
        , m_saved(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedVariable()
    {
        if (m_saved)
            qputenv(m_name, *m_saved);
        else
            qunsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object, as a literal does.
    const char *m_name;
    // Empty if the variable was unset before, as opposed to set but blank.
    std::optional<QByteArray> m_saved;
};
