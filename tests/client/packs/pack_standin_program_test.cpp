// The pack service stand-in as the run command starts it: its key made once outside the tree with
// owner-only access, its port reported, and an index the client verifies with the printed public key.

#include "fake_collections_http.h"
#include "kit/clock.h"
#include "models/packs/collections_index.h"
#include "services/packs/collections_client.h"
#include "services/packs/qt_collections_http.h"
#include "support/program_world.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>

namespace {

using namespace packs_test;

// Runs the program once in its print mode and returns the key without the line end. It uses EXPECT
// because a fatal assertion cannot stand in a function that returns a value; after a failure the
// caller gets whatever was printed.
QString printedPublicKey(const QString &keyPath)
{
    const ProgramWorld world;
    QProcess p;
    p.setProcessEnvironment(world.environment());
    p.start(QStringLiteral(TAVOLUNE_PACK_STANDIN_PATH), {"--key", keyPath, "--print-public-key"});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Neither the standins folder nor the key file exists before the first run, so the program has to
// make both. Later runs get the same path and must read the key back.
TEST(PackStandinProgram, KeepsOneOwnerOnlyKeyAndServesAnIndexTheClientVerifies)
{
    QTemporaryDir dir;
    const QString keyPath = dir.path() + "/standins/pack-index.pem";
    const QString publicKey = printedPublicKey(keyPath);
    EXPECT_EQ(publicKey.size(), 44);
    // With owner read and write masked out, nothing may remain. Qt reports the current user's
    // rights as User flags beside the Owner flags, so both pairs are masked.
    EXPECT_EQ(QFileInfo(keyPath).permissions()
                  & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions{});
    EXPECT_EQ(QFileInfo(dir.path() + "/standins").permissions()
                  & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions{});
    EXPECT_EQ(printedPublicKey(keyPath), publicKey) << "a second run made a new key";

    const ProgramWorld world;
    QProcess service;
    service.setProcessEnvironment(world.environment());
    service.start(QStringLiteral(TAVOLUNE_PACK_STANDIN_PATH), {"--key", keyPath, "--port", "0"});
    // The second condition ends the wait early if the program exits. With nothing printed, base is
    // then empty and the next check fails.
    ASSERT_TRUE(waitUntil([&] { return service.canReadLine() || service.state() == QProcess::NotRunning; }, 30000));
    const QString base = QString::fromUtf8(service.readLine()).trimmed();
    ASSERT_TRUE(base.startsWith("http://127.0.0.1:")) << base.toStdString();
    EXPECT_GT(base.section(u':', 2).toUInt(), 0u);

    QNetworkAccessManager network;
    QtCollectionsHttp http{network};
    Clock &clock = Clock::system();
    CollectionsClient::TokenProvider tokens = []() -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(QStringLiteral("any-account-token"));
    };
    // The key goes through the same reader as the build setting the run command fills in.
    CollectionsClient client(base, tokens, http, clock, [&] { return pinnedCollectionsKeyFrom(publicKey); });
    auto o = start(client.fetchIndex());
    ASSERT_TRUE(waitUntil([&] { return o->done; }, 30000));
    ASSERT_FALSE(o->error) << failureOf(*o).toStdString();
    ASSERT_NE(o->value->collection("starter"), nullptr);

    // Another key refuses the same index.
    QTemporaryDir other;
    // A well-formed key from the same program, so the refusal comes from the mismatch and not from
    // an unreadable key.
    const QString otherKey = printedPublicKey(other.path() + "/k.pem");
    CollectionsClient stranger(base, tokens, http, clock, [&] { return pinnedCollectionsKeyFrom(otherKey); });
    auto refused = start(stranger.fetchIndex());
    ASSERT_TRUE(waitUntil([&] { return refused->done; }, 30000));
    EXPECT_TRUE(failureOf(*refused).startsWith("CollectionsSignatureError: the index is signed by key"))
        << failureOf(*refused).toStdString();

    service.kill();
    service.waitForFinished();
}

TEST(PackStandinProgram, RefusesAKeyFileThatIsNotAnEd25519Key)
{
    QTemporaryDir dir;
    const QString keyPath = dir.path() + "/pack-index.pem";
    QFile file(keyPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a key\n");
    // Closing flushes the text, so the program started below reads it in full.
    file.close();
    const ProgramWorld world;
    QProcess p;
    p.setProcessEnvironment(world.environment());
    p.start(QStringLiteral(TAVOLUNE_PACK_STANDIN_PATH), {"--key", keyPath, "--port", "0"});
    // The program has to exit by itself; with a usable key these arguments leave it serving.
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_NE(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardError().contains("not an Ed25519 private key"));
    file.open(QIODevice::ReadOnly);
    EXPECT_EQ(file.readAll(), QByteArray("not a key\n")) << "the file was replaced";
}

} // namespace
