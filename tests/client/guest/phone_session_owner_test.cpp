/*
 * Checks how the guest client tells its own engine from a computer by address, how
 * PhoneSessionOwner runs a dial, and what PhoneEngineProvider does without an account store. A
 * dial runs the caller's connect function first and then the hook, if a gate has set one.
 */
#include "services/guest/phone_session_owner.h"

#include "services/guest/phone_engine_provider.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

#include <vector>

TEST(PhonePathHooks, AddressClassification)
{
    struct Case
    {
        const char *address;
        bool ownEngine;
        bool computer;
    };
    // Surrounding spaces, letter case and the port do not matter, but the name must match whole:
    // "local-engines" counts as a computer. Blank and loopback addresses are neither kind, so a
    // false from one function does not imply true from the other.
    const Case cases[] = {
        {"  Local-Engine:6789 ", true, false},
        {"local-engine", true, false},
        {"local-engines", false, true},
        {"", false, false},
        {"   ", false, false},
        {"localhost:6789", false, false},
        {"127.0.0.1:6789", false, false},
        {"127.4.5.6", false, false},
        {"192.168.1.20:6789", false, true},
        {"studio.local", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(addressIsThePhonesOwnEngine(QString::fromUtf8(c.address)), c.ownEngine);
        EXPECT_EQ(addressNamesAComputer(QString::fromUtf8(c.address)), c.computer);
    }
    EXPECT_FALSE(phoneEnginePathOffered());
    EXPECT_FALSE(bootNamesASavedHost());
}

TEST(PhonePathHooks, DialComputerConnectsOnceBeforeTheGatesHook)
{
    PhoneSessionOwner owner;
    std::vector<QString> steps;
    EXPECT_TRUE(owner.mayTakeTheSession());
    EXPECT_TRUE(
        owner.dialComputer(QStringLiteral("10.0.0.2:6789"), [&] { steps.push_back(QStringLiteral("connect")); }));
    EXPECT_EQ(steps, std::vector<QString>{QStringLiteral("connect")});

    QObject gate;
    owner.setDialHook(&gate, [&](const QString &address) { steps.push_back(QStringLiteral("hook ") + address); });
    steps.clear();
    EXPECT_TRUE(
        owner.dialComputer(QStringLiteral("10.0.0.2:6789"), [&] { steps.push_back(QStringLiteral("connect")); }));
    EXPECT_EQ(steps, (std::vector<QString>{QStringLiteral("connect"), QStringLiteral("hook 10.0.0.2:6789")}));

    // Only the gate that set the hook clears it.
    QObject earlierGate;
    // This gate did not set the hook, so the call must change nothing; a gate that goes late
    // cannot remove its successor's hook.
    owner.clearDialHook(&earlierGate);
    steps.clear();
    owner.dialComputer(QStringLiteral("a"), {});
    // The connect function is empty, so the single step comes from the hook.
    EXPECT_EQ(steps.size(), 1u);
    owner.clearDialHook(&gate);
    steps.clear();
    owner.dialComputer(QStringLiteral("a"), {});
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(owner.refusalCount(), 0);
}

TEST(PhoneEngineProvider, WithoutAnAccountStoreItWarnsOnceAndCountsAsSignedOut)
{
    // Must exist before the provider, so that a warning from its constructor is captured too.
    AppLogCapture log;
    {
        PhoneEngineProvider provider(nullptr, nullptr);
        EXPECT_FALSE(provider.signedIn());
    }
    const auto lines = log.records("phone_engine");
    // Counted after the provider is gone, so a second warning from its destructor would also fail
    // this. The assertion guards the lines[0] access below.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(jsonString(lines[0], "summary").value_or("").find("signed out"), std::string::npos) << encodeJson(lines[0]);
}
