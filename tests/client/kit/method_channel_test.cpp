/*
 * Exercises calls over named channels, where a handler is a coroutine that returns a MethodResult.
 * A call goes to the handler installed at the opposite end of the same name. Handlers belong to
 * the name and end, not to the MethodChannel object, so separate objects with equal names reach
 * the same one. That state outlasts a test's objects, which is why the tests use their own names
 * and clear the handlers they install.
 */
#include "kit/method_channel.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace {

// Runs the event loop until the call's task has finished, which lets the tests stay ordinary
// functions. The argument is a map with x = 1, the value the echo case expects back.
MethodResult call(const MethodChannel &channel, const QString &method)
{
    return QCoro::waitFor(channel.invokeMethod(method, QVariantMap{{QStringLiteral("x"), 1}}));
}

} // namespace

TEST(MethodChannel, OutcomesAreToldApart)
{
    const MethodChannel channel(QStringLiteral("test/outcomes"));
    const MethodChannel server(QStringLiteral("test/outcomes"), ChannelEnd::Host);
    // Nothing is installed yet. This outcome differs from NotImplemented, which comes from a
    // handler that ran and did not know the method.
    EXPECT_EQ(call(channel, QStringLiteral("any")).kind, MethodResult::Kind::NoHandler);

    server.setMethodCallHandler([](const QString &method, const QVariant &args) -> QCoro::Task<MethodResult> {
        if (method == u"echo")
            co_return MethodResult::success(args.toMap().value(QStringLiteral("x")));
        if (method == u"fail")
            co_return MethodResult::error(QStringLiteral("E_BAD"), QStringLiteral("bad thing"));
        if (method == u"throw")
            throw std::runtime_error("boom");
        co_return MethodResult::notImplemented();
    });

    const auto ok = call(channel, QStringLiteral("echo"));
    EXPECT_EQ(ok.kind, MethodResult::Kind::Success);
    EXPECT_EQ(ok.value.toInt(), 1);

    const auto failed = call(channel, QStringLiteral("fail"));
    EXPECT_EQ(failed.kind, MethodResult::Kind::Error);
    EXPECT_EQ(failed.code, QStringLiteral("E_BAD"));
    EXPECT_EQ(failed.message, QStringLiteral("bad thing"));

    EXPECT_EQ(call(channel, QStringLiteral("other")).kind, MethodResult::Kind::NotImplemented);

    // An exception from the handler does not reach the caller; it arrives as an Error result
    // carrying the what() text.
    const auto threw = call(channel, QStringLiteral("throw"));
    EXPECT_EQ(threw.kind, MethodResult::Kind::Error);
    EXPECT_EQ(threw.message, QStringLiteral("boom"));

    // An empty handler uninstalls the current one, so the name is back to NoHandler.
    server.setMethodCallHandler({});
    EXPECT_EQ(call(channel, QStringLiteral("echo")).kind, MethodResult::Kind::NoHandler);
}

TEST(MethodChannel, HandlersAreKeptPerName)
{
    // This channel object is a temporary, gone at the end of the statement, yet the handler stays
    // reachable through the new objects below.
    MethodChannel(QStringLiteral("test/a"), ChannelEnd::Host)
        .setMethodCallHandler([](const QString &, const QVariant &) -> QCoro::Task<MethodResult> {
            co_return MethodResult::success(QStringLiteral("a"));
        });
    EXPECT_EQ(call(MethodChannel(QStringLiteral("test/a")), QStringLiteral("m")).value.toString(), QStringLiteral("a"));
    EXPECT_EQ(call(MethodChannel(QStringLiteral("test/b")), QStringLiteral("m")).kind, MethodResult::Kind::NoHandler);
    MethodChannel(QStringLiteral("test/a"), ChannelEnd::Host).setMethodCallHandler({});
}

namespace {

MethodHandler answering(QString word)
{
    // word is captured by copy because answering() has returned long before the handler is called.
    return [word](const QString &, const QVariant &) -> QCoro::Task<MethodResult> {
        co_return MethodResult::success(word);
    };
}

} // namespace

// A channel that carries calls both ways: each end serves the other, and installing or removing one
// end's handler leaves the other's in place (a single table would let the later one replace the first).
TEST(MethodChannel, EachEndServesTheOtherWithoutReplacingIt)
{
    const MethodChannel client(QStringLiteral("test/both"));
    const MethodChannel host(QStringLiteral("test/both"), ChannelEnd::Host);
    host.setMethodCallHandler(answering(QStringLiteral("host")));
    client.setMethodCallHandler(answering(QStringLiteral("client")));

    // Each call is answered by the other end's handler, never by the caller's own.
    EXPECT_EQ(call(client, QStringLiteral("m")).value.toString(), QStringLiteral("host"));
    EXPECT_EQ(call(host, QStringLiteral("m")).value.toString(), QStringLiteral("client"));

    // The ends are cleared one at a time: after the client's handler is gone, calls from the host
    // find nothing, while calls from the client still get the host's answer.
    client.setMethodCallHandler({});
    EXPECT_EQ(call(host, QStringLiteral("m")).kind, MethodResult::Kind::NoHandler);
    EXPECT_EQ(call(client, QStringLiteral("m")).value.toString(), QStringLiteral("host"));
    host.setMethodCallHandler({});
    EXPECT_EQ(call(client, QStringLiteral("m")).kind, MethodResult::Kind::NoHandler);
}
