/*
 * Tests how pairings with hosts are kept on the device, with the records in preferences and their
 * secrets in a separate secure store. A pairing either belongs to one host or is unattributed, in
 * which case it may be tried with hosts it hasn't yet been offered to. The tests save and load
 * through the fixture, then look into both stores directly to see what was written and what was
 * removed. Further cases cover damaged records, secrets still held in preferences, a secure store
 * that fails, and adopting a pairing that arrives sealed.
 */
#include "guest_fakes.h"

#include "client/account/await_task.h"
#include "kit/json.h"
#include "kit/preferences.h"
#include "models/guest/pairing_envelope.h"
#include "standin_pairing.h"
#include "state/guest/pairing_credential_store.h"
#include "support/app_log_capture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Store = PreferencePairingCredentialStore;

const QString kA = QStringLiteral("account-a");
const QString kB = QStringLiteral("account-b");

// Derives the secret from the id, so p1 gets "secret-of-p1". Tests can then search files and logs
// for the common prefix, and a pairing built twice with the same arguments compares equal.
DevicePairing perHost(const QString &host, const QString &id, const QString &account = kA,
                      PairingBinding binding = PairingBinding::Account)
{
    return DevicePairing{binding, host, id, QStringLiteral("secret-of-") + id, account};
}

// The empty host id is what marks a pairing as unattributed.
DevicePairing unattributed(const QString &id, const QString &account = kA)
{
    return DevicePairing{PairingBinding::Account, std::nullopt, id, QStringLiteral("secret-of-") + id, account};
}

// DeviceStorage is a base and not a member, so its preferences and secrets exist before the store
// below is built on them.
class PairingCredentialStoreTest : public ::testing::Test, protected DeviceStorage
{
protected:
    AppLogCapture logs;
    Store store{prefs, secrets};

    std::optional<DevicePairing> load(std::optional<QString> account, const QString &host)
    {
        return awaitTask(store.load(std::move(account), host));
    }
    // An exception from the store comes out of awaitTask, which the test with a failing secure
    // store relies on.
    void save(const DevicePairing &pairing) { awaitTask(store.save(pairing)); }

    // Writes the raw value past the store, so that tests can plant records that save() would not
    // produce.
    void setByHost(const char *json) { prefs.setString(Store::kByHostKey, QString::fromUtf8(json)); }
    /// Whether any line of the log's session file holds `text`.
    [[nodiscard]] static bool logHolds(const QString &text)
    {
        for (const json::object &line : AppLogCapture::sessionLines())
            if (toQString(encodeJson(line)).contains(text))
                return true;
        return false;
    }
    // Matches the start of the summary, so a test need not repeat the details that may follow it.
    [[nodiscard]] bool logged(const QString &summary) const
    {
        for (const json::object &record : logs.records("pairing"))
            if (jsonQString(record, "summary").value_or(QString()).startsWith(summary))
                return true;
        return false;
    }
};

} // namespace

TEST_F(PairingCredentialStoreTest, APerHostPairingAnswersForItsAccountOnly)
{
    save(perHost(QStringLiteral("h1"), QStringLiteral("p1")));
    EXPECT_EQ(load(kA, QStringLiteral("h1")), perHost(QStringLiteral("h1"), QStringLiteral("p1")));
    // The account must match the one the pairing was saved for; having no account, as in the next
    // check, is no match either.
    EXPECT_EQ(load(kB, QStringLiteral("h1")), std::nullopt);
    EXPECT_EQ(load(std::nullopt, QStringLiteral("h1")), std::nullopt);
    EXPECT_TRUE(logged(QStringLiteral("the stored pairing belongs to another account")));
    // Withheld, not deleted: account A gets it back.
    EXPECT_EQ(load(kA, QStringLiteral("h1")), perHost(QStringLiteral("h1"), QStringLiteral("p1")));
    EXPECT_EQ(load(kA, QStringLiteral("h2")), std::nullopt);
    EXPECT_EQ(load(kA, QString()), std::nullopt);
}

TEST_F(PairingCredentialStoreTest, SecretsLiveInTheSecureStoreOnly)
{
    save(perHost(QStringLiteral("h1"), QStringLiteral("p1")));
    save(unattributed(QStringLiteral("p0")));
    // at() throws if the entry is missing, so this checks the name of the secret as well as its
    // value.
    EXPECT_EQ(secrets.entries.at(Store::secretNameForHost(QStringLiteral("h1"))), QStringLiteral("secret-of-p1"));
    EXPECT_EQ(secrets.entries.at(Store::kUnattributedSecretName), QStringLiteral("secret-of-p0"));
    // Reads the stored preferences as bytes, so a secret would be found under whatever key it was
    // written. The id p1 is looked for first, to show that the records did reach the file.
    const QByteArray file = prefsFile();
    EXPECT_TRUE(file.contains("p1"));
    EXPECT_FALSE(file.contains("secret-of"));
    EXPECT_FALSE(
        DevicePairing(perHost(QStringLiteral("h1"), QStringLiteral("p1"))).text().contains(QStringLiteral("secret")));
}

// A Local pairing isn't tied to an account, so it answers for another account and for none, and
// clear() leaves it in place.
TEST_F(PairingCredentialStoreTest, ALocalPairingAnswersAnyAccountAndSurvivesClear)
{
    save(perHost(QStringLiteral("h1"), QStringLiteral("p1"), kA, PairingBinding::Local));
    save(perHost(QStringLiteral("h2"), QStringLiteral("p2")));
    save(unattributed(QStringLiteral("p0")));
    // Gives clear() an offered list to remove, so that the check for its absence below means
    // something.
    store.markOffered(QStringLiteral("h9"));
    EXPECT_TRUE(load(kB, QStringLiteral("h1")).has_value());
    EXPECT_TRUE(load(std::nullopt, QStringLiteral("h1")).has_value());

    awaitTask(store.clear());
    EXPECT_TRUE(load(kB, QStringLiteral("h1")).has_value());
    EXPECT_EQ(load(kA, QStringLiteral("h2")), std::nullopt);
    // h3 has no pairing of its own, so before clear() the unattributed p0 would have answered
    // here.
    EXPECT_EQ(load(kA, QStringLiteral("h3")), std::nullopt);
    EXPECT_FALSE(prefs.containsKey(Store::kUnattributedIdKey));
    EXPECT_FALSE(prefs.containsKey(Store::kOfferedHostsKey));
    // The one secret left is that of the Local pairing; those of p2 and p0 must go together with
    // their records.
    EXPECT_EQ(secrets.entries.size(), 1u);
}

TEST_F(PairingCredentialStoreTest, TheUnattributedPairingIsWithheldFromHostsItWasOfferedTo)
{
    save(unattributed(QStringLiteral("p0")));
    EXPECT_EQ(load(kA, QStringLiteral("h1")), unattributed(QStringLiteral("p0")));
    EXPECT_EQ(load(kB, QStringLiteral("h1")), std::nullopt);
    // Marking withholds the pairing from h1 alone; h2 still gets it.
    store.markOffered(QStringLiteral("h1"));
    EXPECT_EQ(load(kA, QStringLiteral("h1")), std::nullopt);
    EXPECT_EQ(load(kA, QStringLiteral("h2")), unattributed(QStringLiteral("p0")));
    store.unmarkOffered(QStringLiteral("h1"));
    EXPECT_EQ(load(kA, QStringLiteral("h1")), unattributed(QStringLiteral("p0")));
    // Removing the last host removes the key too, so no empty list is left behind.
    EXPECT_FALSE(prefs.containsKey(Store::kOfferedHostsKey));
}

TEST_F(PairingCredentialStoreTest, TheOfferedListKeepsTheSixteenNewest)
{
    // One more than the limit: the seventeenth mark pushes out h1 and leaves h2 to h17.
    for (int i = 1; i <= 17; ++i)
        store.markOffered(QStringLiteral("h%1").arg(i));
    store.markOffered(QStringLiteral("h5")); // moves to the end
    store.markOffered(QString());            // ignored
    const auto list = parseJson(prefs.getString(Store::kOfferedHostsKey)->toStdString())->as_array();
    ASSERT_EQ(list.size(), 16u);
    // Marking h5 again moved it and added nothing. The list is now h2, h3, h4, h6 to h17, h5,
    // which is still 16 entries; had h5 been added a second time, h2 would have been pushed out.
    EXPECT_EQ(list.front().as_string(), "h2");
    EXPECT_EQ(list.back().as_string(), "h5");
    EXPECT_EQ(list[list.size() - 2].as_string(), "h17");
}

TEST_F(PairingCredentialStoreTest, RefuseDropsOnlyThePresentedPerHostEntry)
{
    save(perHost(QStringLiteral("h1"), QStringLiteral("p1")));
    // The refused id differs from the stored p1, so a late refusal of an older pairing must not
    // remove the newer one.
    awaitTask(store.refuse(perHost(QStringLiteral("h1"), QStringLiteral("older")), QStringLiteral("h1")));
    EXPECT_TRUE(load(kA, QStringLiteral("h1")).has_value());
    awaitTask(store.refuse(perHost(QStringLiteral("h1"), QStringLiteral("p1")), QStringLiteral("h1")));
    EXPECT_EQ(load(kA, QStringLiteral("h1")), std::nullopt);
    // With its last entry gone, the map's key is removed as well, and the secret goes with the
    // record.
    EXPECT_FALSE(prefs.containsKey(Store::kByHostKey));
    EXPECT_TRUE(secrets.entries.empty());

    // An unattributed pairing is only marked as offered to the refusing host.
    save(unattributed(QStringLiteral("p0")));
    // A refusal by h7 says nothing about other hosts, and any of them may be the one this pairing
    // belongs to, so h8 must still be offered it.
    awaitTask(store.refuse(unattributed(QStringLiteral("p0")), QStringLiteral("h7")));
    EXPECT_EQ(load(kA, QStringLiteral("h7")), std::nullopt);
    EXPECT_TRUE(load(kA, QStringLiteral("h8")).has_value());
}

TEST_F(PairingCredentialStoreTest, AttributeTiesTheOlderPairingToTheAcceptingHost)
{
    save(unattributed(QStringLiteral("p0")));
    // Creates an offered list, so that its removal after the pairing is attributed can be seen.
    store.markOffered(QStringLiteral("h3"));
    // The id doesn't match the stored p0, so nothing is moved.
    awaitTask(store.attribute(unattributed(QStringLiteral("other")), QStringLiteral("h1")));
    EXPECT_TRUE(prefs.containsKey(Store::kUnattributedIdKey));

    awaitTask(store.attribute(unattributed(QStringLiteral("p0")), QStringLiteral("h1")));
    // The same id and secret now come back with h1 as their host.
    EXPECT_EQ(load(kA, QStringLiteral("h1")), perHost(QStringLiteral("h1"), QStringLiteral("p0")));
    EXPECT_FALSE(prefs.containsKey(Store::kUnattributedIdKey));
    EXPECT_FALSE(prefs.containsKey(Store::kOfferedHostsKey));
    EXPECT_EQ(secrets.entries.count(Store::kUnattributedSecretName), 0u);
    // The pairing has found its host, so it no longer answers for hosts without one of their own.
    EXPECT_EQ(load(kA, QStringLiteral("h2")), std::nullopt);
}

TEST_F(PairingCredentialStoreTest, UnreadableStoredValuesReadAsEmpty)
{
    struct Case
    {
        const char *name;
        const char *byHost;
        int usable;
    };
    // h1 and h2 have secrets from the start, so a row with no usable pairing fails because of its
    // record. h3 has none, which is the point of the row that names it.
    secrets.entries[Store::secretNameForHost(QStringLiteral("h1"))] = QStringLiteral("s1");
    secrets.entries[Store::secretNameForHost(QStringLiteral("h2"))] = QStringLiteral("s2");
    // In the last row h1 has no binding and is still accepted, whereas the unknown binding
    // "shared" rejects its entry. There h2 has a number as its id, so it alone is dropped and the
    // count is 1.
    const Case cases[] = {
        {"not JSON", "{nope", 0},
        {"not an object", "[1]", 0},
        {"entry without account", R"({"h1":{"pairing_id":"p1"}})", 0},
        {"unknown binding", R"({"h1":{"pairing_id":"p1","account":"account-a","binding":"shared"}})", 0},
        {"no secret anywhere", R"({"h3":{"pairing_id":"p3","account":"account-a"}})", 0},
        {"one good, one bad",
         R"({"h1":{"pairing_id":"p1","account":"account-a"},"h2":{"pairing_id":7,"account":"account-a"}})", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setByHost(c.byHost);
        // Counts the hosts that answer. No unattributed pairing is stored in this test, so a hit
        // can come just from the map.
        const int found = int(load(kA, QStringLiteral("h1")).has_value())
                          + int(load(kA, QStringLiteral("h2")).has_value())
                          + int(load(kA, QStringLiteral("h3")).has_value());
        EXPECT_EQ(found, c.usable);
    }
    EXPECT_TRUE(logged(QStringLiteral("ignored 1 per-host pairing entries with missing or malformed fields")));
    EXPECT_TRUE(logged(QStringLiteral("could not read the per-host pairings, so treating them as empty")));

    // The next save writes the map without the malformed entry.
    save(perHost(QStringLiteral("h4"), QStringLiteral("p4")));
    // The map still holds the last row of the table, so this save keeps h1, drops the malformed h2
    // and adds h4.
    const auto map = parseJson(prefs.getString(Store::kByHostKey)->toStdString())->as_object();
    EXPECT_TRUE(map.contains("h1"));
    EXPECT_FALSE(map.contains("h2"));
}

TEST_F(PairingCredentialStoreTest, ALegacySecretIsUsedThenMovedOnTheNextWrite)
{
    // Plants both older forms: a secret inside the per-host record and an unattributed one under
    // its own preferences key.
    setByHost(R"({"h1":{"pairing_id":"p1","account":"account-a","pairing_secret":"old-secret"}})");
    prefs.setString(Store::kUnattributedIdKey, QStringLiteral("p0"));
    prefs.setString(Store::kUnattributedAccountKey, kA);
    prefs.setString(Store::kLegacyUnattributedSecretKey, QStringLiteral("older-secret"));

    EXPECT_EQ(load(kA, QStringLiteral("h1"))->pairingSecret, QStringLiteral("old-secret"));
    // h5 has no entry of its own, so the unattributed pairing answers with its older secret.
    EXPECT_EQ(load(kA, QStringLiteral("h5"))->pairingSecret, QStringLiteral("older-secret"));
    EXPECT_TRUE(secrets.entries.empty()) << "reading never writes";

    // Saving h2 rewrites the whole map, and that is what moves the secret of h1 into the secure
    // store and out of the file.
    save(perHost(QStringLiteral("h2"), QStringLiteral("p2")));
    EXPECT_EQ(secrets.entries.at(Store::secretNameForHost(QStringLiteral("h1"))), QStringLiteral("old-secret"));
    EXPECT_FALSE(prefsFile().contains("old-secret"));
    EXPECT_EQ(load(kA, QStringLiteral("h1"))->pairingSecret, QStringLiteral("old-secret"));

    // The pairing passed in carries "secret-of-p0", yet "older-secret" is what h5 gets afterwards.
    // The id picks out the stored pairing, and its stored secret is kept.
    awaitTask(store.attribute(unattributed(QStringLiteral("p0")), QStringLiteral("h5")));
    EXPECT_EQ(load(kA, QStringLiteral("h5"))->pairingSecret, QStringLiteral("older-secret"));
    EXPECT_FALSE(prefsFile().contains("older-secret"));
}

// A locked keyring is not a missing secret: a save while it fails must not drop the other pairings.
TEST_F(PairingCredentialStoreTest, AFailingSecureStoreWithholdsButNeverDrops)
{
    save(perHost(QStringLiteral("h1"), QStringLiteral("p1")));
    save(unattributed(QStringLiteral("p0")));

    secrets.failing = true;
    // Nothing is returned without its secret, but the record stays where it is; the loads after
    // the store recovers prove it.
    EXPECT_EQ(load(kA, QStringLiteral("h1")), std::nullopt);
    EXPECT_EQ(load(kA, QStringLiteral("h9")), std::nullopt);
    EXPECT_TRUE(logged(QStringLiteral("could not read a pairing secret from the secure store")));
    // The failure has to reach the caller, who would otherwise take the new pairing as stored.
    EXPECT_THROW(save(perHost(QStringLiteral("h2"), QStringLiteral("p2"))), std::runtime_error);
    // A refusal during the failure must neither throw nor lose the record; h1 is expected to
    // answer again below.
    awaitTask(store.refuse(perHost(QStringLiteral("h1"), QStringLiteral("p1")), QStringLiteral("h1")));

    secrets.failing = false;
    // This save rewrites the map after the failure, the moment when entries wrongly taken to have
    // no secret would be lost.
    save(perHost(QStringLiteral("h3"), QStringLiteral("p3")));
    EXPECT_EQ(load(kA, QStringLiteral("h1")), perHost(QStringLiteral("h1"), QStringLiteral("p1")));
    EXPECT_EQ(load(kA, QStringLiteral("h9")), unattributed(QStringLiteral("p0")));
    EXPECT_FALSE(parseJson(prefs.getString(Store::kByHostKey)->toStdString())->as_object().contains("h2"))
        << "a refused secret leaves no record";
    EXPECT_TRUE(load(kA, QStringLiteral("h3")).has_value());
    EXPECT_FALSE(logHolds(QStringLiteral("secret-of-"))) << "no pairing secret reaches the log";
    EXPECT_FALSE(prefsFile().contains("secret-of-"));
}

TEST_F(PairingCredentialStoreTest, AdoptingASealedPairingStoresIt)
{
    const PairingKeyPair keys = X25519PairingCrypto::newKeyPair();
    // Without an envelope there is nothing to adopt: the result is empty and no error is raised.
    EXPECT_EQ(awaitTask(adoptSealedPairing(store, kA, QStringLiteral("h1"), keys, std::nullopt)), std::nullopt);

    // Sealed to the public key, so the matching key pair is needed to open it.
    const json::object envelope = standin::sealPairingEnvelope(keys.publicKey(),
                                                               R"({"pairing_id":"p1","pairing_secret":"s1"})");
    const auto adopted = awaitTask(adoptSealedPairing(store, kA, QStringLiteral("h1"), keys, envelope));
    EXPECT_EQ(adopted, (DevicePairing{PairingBinding::Account, QStringLiteral("h1"), QStringLiteral("p1"),
                                      QStringLiteral("s1"), kA}));
    EXPECT_EQ(load(kA, QStringLiteral("h1")), adopted);

    // The envelope opens correctly but holds an empty secret, so the content has to be checked
    // after opening as well.
    const json::object empty = standin::sealPairingEnvelope(keys.publicKey(),
                                                            R"({"pairing_id":"p1","pairing_secret":""})");
    try {
        (void)awaitTask(adoptSealedPairing(store, kA, QStringLiteral("h2"), keys, empty));
        FAIL() << "an empty secret was adopted";
    } catch (const PairingSealError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("the opened pairing carried no id/secret pair"));
    }
    // The failed adoption must leave no record for h2.
    EXPECT_EQ(load(kA, QStringLiteral("h2")), std::nullopt);

    // An empty host id stores the pairing as unattributed. h2 has no pairing of its own, so the
    // load below falls back to this one.
    const auto unattributedAdopted = awaitTask(adoptSealedPairing(store, kA, QString(), keys, envelope));
    EXPECT_FALSE(unattributedAdopted->hostInstallId.has_value());
    EXPECT_EQ(load(kA, QStringLiteral("h2")), unattributedAdopted);
}
