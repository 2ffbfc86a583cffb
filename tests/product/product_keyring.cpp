/*
 * Runs one private secret service for the whole test process and points the session-bus variable
 * at it. SetUp() fills one shared state, which problem() and setLocked() read. A failed start
 * aborts nothing here: it leaves a reason that ProductRig::start() hands to each test.
 */
#include "product_rig.h"

#include "desktop/private_secret_service.h"

#include <QTemporaryDir>

namespace {

struct Keyring
{
    QTemporaryDir root;
    std::unique_ptr<PrivateSecretService> service;
    std::optional<ScopedVariable> bus;
    std::optional<ScopedVariable> desktop;
    // Empty means running, so this text makes a query before SetUp() report a failure.
    QString problem = QStringLiteral("the keyring was not started");
};

Keyring &keyring()
{
    static Keyring k;
    return k;
}

// GoogleTest takes ownership and deletes the environment.
[[maybe_unused]] ::testing::Environment *const kKeyring = ::testing::AddGlobalTestEnvironment(new ProductKeyring);

} // namespace

void ProductKeyring::SetUp()
{
    Keyring &k = keyring();
    if (const auto missing = PrivateSecretService::missingProgram()) {
        k.problem = *missing + QStringLiteral(" is not installed (scripts/setup.sh installs it)");
        return;
    }
    k.service = std::make_unique<PrivateSecretService>(k.root.path());
    k.problem = k.service->start();
    if (!k.problem.isEmpty())
        return;
    k.bus.emplace("DBUS_SESSION_BUS_ADDRESS", k.service->address.toUtf8());
    k.desktop.emplace("XDG_CURRENT_DESKTOP", std::nullopt);
}

void ProductKeyring::TearDown()
{
    Keyring &k = keyring();
    k.service.reset();
    k.desktop.reset();
    k.bus.reset();
    k.problem = QStringLiteral("the keyring was stopped");
}

QString ProductKeyring::problem()
{
    return keyring().problem;
}

QString ProductKeyring::setLocked(bool locked)
{
    Keyring &k = keyring();
    // Null before SetUp(), after TearDown() or with a program missing; the reason returned is then
    // non-empty.
    if (!k.service)
        return k.problem;
    return locked ? k.service->lockDefaultCollection() : k.service->unlockDefaultCollection();
}
