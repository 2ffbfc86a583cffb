/*
 * Runs a dial to a computer and then tells the registered hook, and sorts addresses into the
 * phone's own engine and other computers.
 */
#include "services/guest/phone_session_owner.h"

#include "services/host/host_address.h"

#include <utility>

PhoneSessionOwner::PhoneSessionOwner(QObject *parent)
    : QObject(parent)
{}

bool PhoneSessionOwner::dialComputer(const QString &address, const std::function<void()> &connect)
{
    (void)mayTakeTheSession();
    // The connection is started before the hook hears of the address; either callback may be
    // empty.
    if (connect)
        connect();
    if (m_dialHook)
        m_dialHook(address);
    return true;
}

void PhoneSessionOwner::setDialHook(const QObject *owner, DialHook hook)
{
    m_hookOwner = owner;
    m_dialHook = std::move(hook);
}

void PhoneSessionOwner::clearDialHook(const QObject *owner)
{
    // A caller that no longer owns the hook changes nothing, so a late clear leaves its
    // successor's hook in place.
    if (m_hookOwner != owner)
        return;
    m_hookOwner = nullptr;
    m_dialHook = nullptr;
}

bool phoneEnginePathOffered()
{
    return false;
}

bool bootNamesASavedHost()
{
    (void)phoneEnginePathOffered();
    return false;
}

bool addressIsThePhonesOwnEngine(const QString &address)
{
    const QString text = address.trimmed().toLower();
    // "Local-Engine:80" matches, while "local-engine2" does not.
    return text == QStringLiteral("local-engine") || text.startsWith(QStringLiteral("local-engine:"));
}

bool addressNamesAComputer(const QString &address)
{
    const QString text = address.trimmed();
    return !text.isEmpty() && !addressIsThePhonesOwnEngine(text) && isDialableOnThisDevice(text, true);
}
