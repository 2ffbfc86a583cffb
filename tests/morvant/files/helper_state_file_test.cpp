/*
 * Checks a small JSON record that is kept as morvant.json under a root folder. The tests send a
 * record through save and back through load, and look at the raw text in between, so that a
 * matching mistake in writer and reader cannot cancel out. Broken input goes straight to decode,
 * which needs no disk. Save reports failure as an optional error text, while load and decode
 * return either a value or an error.
 */
#include "core/files/helper_state_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A success comes back as "(decoded)", so a bad input that is accepted shows up as a plain text
// mismatch in the case table.
std::string decodeError(const std::string &bytes)
{
    const auto r = HelperStateFile::decode(bytes);
    return r ? std::string("(decoded)") : r.error();
}

} // namespace

TEST(HelperStateFile, SavesAtomicallyAndReadsBack)
{
    QTemporaryDir dir;
    // None of these three folders exists yet, so save has to create the whole chain itself.
    const std::string root = dir.filePath("not/yet/there").toStdString();
    HelperStateFile record{1, "/A.app/Contents/Library/LoginItems/B.app", "1.0 (1)", true, std::nullopt, std::nullopt};
    ASSERT_EQ(record.save(root), std::nullopt);

    QFile file(QString::fromStdString(root + "/morvant.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    // The two empty optionals are written differently: engine_pgid stays as an explicit null,
    // helper_inode is left out. The order checks below expect the keys sorted by name.
    EXPECT_NE(text.find("\"engine_pgid\" : null"), std::string::npos) << text;
    EXPECT_EQ(text.find("helper_inode"), std::string::npos) << text;
    EXPECT_LT(text.find("engine_pgid"), text.find("helper_path"));
    EXPECT_LT(text.find("open_at_login"), text.find("schema"));
    EXPECT_EQ(HelperStateFile::load(root).value(), record);

    record.enginePgid = 4242;
    // This is 2^64 - 1. A signed 64-bit integer cannot hold it and a double would round it to
    // 2^64, so the round trip fails if the number passes through either.
    record.helperInode = 18446744073709551615ull;
    record.helperPath = "/with \"quotes\" and \\ and ü";
    ASSERT_EQ(record.save(root), std::nullopt);
    EXPECT_EQ(HelperStateFile::load(root).value(), record);
    // Names that start with a dot are hidden, so without QDir::Hidden this list would be empty
    // even if a temporary file were left behind.
    EXPECT_EQ(QDir(QString::fromStdString(root)).entryList({".morvant-write-*"}, QDir::Hidden | QDir::Files).size(), 0);
}

TEST(HelperStateFile, AFailedRenameLeavesNoTemporaryFile)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const HelperStateFile old{1, "/old", "1", false, 7, 9};
    ASSERT_EQ(old.save(root), std::nullopt);
    // A folder in the way of the final name makes the rename fail.
    QFile::remove(dir.filePath("morvant.json"));
    // The file from the first save must be gone by now, as mkpath cannot make a folder where a
    // file has the name.
    QDir().mkpath(dir.filePath("morvant.json/inside"));
    const auto error = HelperStateFile{1, "/new", "2", true, {}, {}}.save(root);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(".morvant-write-"), std::string::npos) << *error;
    EXPECT_EQ(QDir(dir.path()).entryList({".morvant-write-*"}, QDir::Hidden | QDir::Files).size(), 0);
}

TEST(HelperStateFile, DecodingTakesTheRequiredKeysStrictly)
{
    const auto minimal = R"({"schema": 1, "helper_path": "/p", "helper_version": "v", "open_at_login": false})";
    const HelperStateFile expected{1, "/p", "v", false, std::nullopt, std::nullopt};
    EXPECT_EQ(HelperStateFile::decode(minimal).value(), expected);
    EXPECT_EQ(
        HelperStateFile::decode(
            R"({"schema": 1, "helper_path": "/p", "helper_version": "v", "open_at_login": false, "engine_pgid": null, "x": 1})")
            .value(),
        expected);
    struct Case
    {
        const char *name;
        const char *bytes;
        const char *error;
    };
    // The limits matter as much as the types: 4294967296 is 2^32, which would turn into 0 if it
    // were cut to 32 bits instead of refused.
    const std::vector<Case> cases = {
        {"pgid string",
         R"({"schema": 1, "helper_path": "/p", "helper_version": "v", "open_at_login": false, "engine_pgid": "12"})",
         "engine_pgid is not a 32-bit integer"},
        {"pgid too big",
         R"({"schema": 1, "helper_path": "/p", "helper_version": "v", "open_at_login": false, "engine_pgid": 4294967296})",
         "engine_pgid is not a 32-bit integer"},
        {"inode negative",
         R"({"schema": 1, "helper_path": "/p", "helper_version": "v", "open_at_login": false, "helper_inode": -1})",
         "helper_inode is not an unsigned integer"},
        {"no open_at_login", R"({"schema": 1, "helper_path": "/p", "helper_version": "v"})",
         "open_at_login is missing or not a boolean"},
        {"open_at_login number", R"({"schema": 1, "helper_path": "/p", "helper_version": "v", "open_at_login": 1})",
         "open_at_login is missing or not a boolean"},
        {"no path", R"({"schema": 1, "helper_version": "v", "open_at_login": true})",
         "helper_path is missing or not a string"},
        {"schema string", R"({"schema": "1", "helper_path": "/p", "helper_version": "v", "open_at_login": true})",
         "schema is missing or not an integer"},
        {"array", "[]", "not a JSON object"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeError(c.bytes), c.error);
    }
    QTemporaryDir empty;
    // No file is a success that holds nothing, which a caller can tell apart from an error.
    EXPECT_EQ(HelperStateFile::load(empty.path().toStdString()).value(), std::nullopt);
}

// A helper path with a byte that is not UTF-8 must still give a record the next start can read,
// or the recorded engine group would be lost.
TEST(HelperStateFile, APathThatIsNotUtf8StillGivesAReadableRecord)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    // The byte 0xff cannot occur in UTF-8. It comes back as EF BF BD, the replacement character
    // U+FFFD, so the path changes but the group 4242 survives.
    const HelperStateFile record{1, "/Apps/\xff/Engine.app", "1.0", true, 4242, std::nullopt};
    ASSERT_EQ(record.save(root), std::nullopt);
    const auto loaded = HelperStateFile::load(root);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded.value());
    EXPECT_EQ(loaded.value()->enginePgid, 4242);
    EXPECT_EQ(loaded.value()->helperPath, "/Apps/\xef\xbf\xbd/Engine.app");
}
