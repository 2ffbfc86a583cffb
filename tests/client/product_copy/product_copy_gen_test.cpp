/*
 * Runs the product copy generator as a separate process on small JSON tables and checks what it
 * prints and writes. runGenerator() puts a table into a temporary folder, starts the script and
 * returns the exit code, the error text and both generated files as a GenRun. Faulty tables must
 * end with exit code 1, a telling message and no output; a good table must end with 0 and the
 * expected C++ text. The generated code is compared as text and is not compiled here.
 */
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Holds the results as strings, because the files themselves vanish with the temporary folder when
// runGenerator() returns.
struct GenRun
{
    // Stays -1 if the run could not be set up or did not finish. That is neither the 0 nor the 1
    // the tests expect, so such a run cannot pass for a result.
    int exitCode = -1;
    QString errors;
    QString header;
    QString source;
};

GenRun runGenerator(const QByteArray &table)
{
    GenRun run;
    QTemporaryDir dir;
    if (!dir.isValid())
        return run;
    QFile data(dir.filePath(QStringLiteral("table.json")));
    // A short write counts as a failed setup; otherwise a cut-off table could be rejected for the
    // wrong reason.
    if (!data.open(QIODevice::WriteOnly) || data.write(table) != table.size())
        return run;
    // Closing flushes the table to disk before the other process opens it.
    data.close();
    QProcess gen;
    // The interpreter and the script come from build definitions that must be string literals. The
    // arguments go as a list without a shell, so paths with blanks need no quoting.
    gen.start(QStringLiteral(TAVOLUNE_PRODUCT_COPY_PYTHON),
              {QStringLiteral(TAVOLUNE_PRODUCT_COPY_GEN), QStringLiteral("--data"), data.fileName(),
               QStringLiteral("--header"), dir.filePath(QStringLiteral("out.h")), QStringLiteral("--source"),
               dir.filePath(QStringLiteral("out.cpp"))});
    // Also returns false when the process never started, not just after 60 seconds, and leaves the
    // exit code at -1.
    if (!gen.waitForFinished(60000))
        return run;
    run.exitCode = gen.exitCode();
    run.errors = QString::fromUtf8(gen.readAllStandardError());
    // A file that was not written leaves its string empty, which is what the tests for faulty
    // tables look for.
    for (auto [name, into] : {std::pair{"out.h", &run.header}, std::pair{"out.cpp", &run.source}}) {
        QFile out(dir.filePath(QString::fromLatin1(name)));
        if (out.open(QIODevice::ReadOnly))
            *into = QString::fromUtf8(out.readAll());
    }
    return run;
}

// A table fault must stop the build with the method named, before any C++ is written.
TEST(ProductCopyGenerator, RejectsFaultyTables)
{
    // mentions is a part of the error text, enough to show that the table was refused for the
    // intended fault and not for another one.
    struct Case
    {
        const char *name;
        const char *table;
        const char *mentions;
    };
    // Apart from the last one, the tables are valid JSON, so their faults lie in the content. In
    // "Hi {a" the open brace is at index 3. The \n in the method and group cases is a JSON escape
    // that becomes a real line break; in a group it would end the comment in the header and leave
    // "int x;" standing as code.
    const Case cases[] = {
        {"unclosed brace", R"([{"method": "m", "args": [{"name": "a", "type": "text"}], "template": "Hi {a"}])",
         "unclosed brace at index 3"},
        {"placeholder without argument",
         R"([{"method": "m", "args": [{"name": "a", "type": "text"}], "template": "{a} {b}"}])", "m: placeholders"},
        {"argument without placeholder",
         R"([{"method": "m", "args": [{"name": "a", "type": "text"}, {"name": "b", "type": "text"}], "template": "{a}"}])",
         "m: placeholders"},
        {"plural count given as text",
         R"([{"method": "m", "args": [{"name": "n", "type": "text"}], "template": "{n, plural, other {#}}"}])",
         "m: plural counts"},
        {"number that counts no plural group",
         R"([{"method": "m", "args": [{"name": "n", "type": "number"}], "template": "{n}"}])", "m: plural counts"},
        {"plural group without other",
         R"([{"method": "m", "args": [{"name": "n", "type": "number"}], "template": "{n, plural, one {#}}"}])",
         "no \"other\" branch"},
        {"nested plural group",
         R"([{"method": "m", "args": [{"name": "k", "type": "number"}, {"name": "n", "type": "number"}], "template": "{n, plural, other {{k, plural, other {#}}}}"}])",
         "nested"},
        {"group that would print as it stands", R"([{"method": "m", "args": [], "template": "a {b c}"}])",
         "neither a placeholder nor a plural group"},
        {"arguments out of order",
         R"([{"method": "m", "args": [{"name": "b", "type": "text"}, {"name": "a", "type": "text"}], "template": "{a}{b}"}])",
         "alphabetical"},
        {"method listed twice",
         R"([{"method": "m", "args": [], "template": "x"}, {"method": "m", "args": [], "template": "y"}])",
         "listed twice"},
        {"method name that is no identifier", R"([{"method": "m(); int x", "args": [], "template": "x"}])",
         "lowerCamelCase"},
        {"setting that is no identifier",
         R"([{"method": "m", "args": [], "fixed": {"a": {"setting": "X); evil("}}, "template": "{a}"}])",
         "names no build setting"},
        {"fixed value that clashes with an argument",
         R"([{"method": "m", "args": [{"name": "a", "type": "text"}], "fixed": {"a": "v"}, "template": "{a}"}])",
         "clashes"},
        {"method name with a trailing line break", "[{\"method\": \"m\\n\", \"args\": [], \"template\": \"x\"}]",
         "lowerCamelCase"},
        // The group lands in a comment of the generated header.
        {"group that spans lines", R"([{"method": "m", "group": "a\nint x;", "args": [], "template": "x"}])",
         "one-line"},
        {"message that is no object", R"([["m", "x"]])", "JSON object"},
        {"not JSON", "[{", "table.json"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GenRun run = runGenerator(c.table);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(c.mentions))) << run.errors.toStdString();
        // Nothing may be left behind by a refused table, or a build could pick up half-written
        // output.
        EXPECT_TRUE(run.header.isEmpty());
        EXPECT_TRUE(run.source.isEmpty());
    }
}

TEST(ProductCopyGenerator, WritesEscapedLiteralsAndFixedValues)
{
    // The adjacent literals join into one JSON text. Its escapes are resolved by the JSON reader,
    // so the template itself holds plain quotes and a single backslash.
    const GenRun run = runGenerator(
        R"([{"method": "m", "group": "G", "args": [{"name": "n", "type": "number"}, {"name": "song_name", "type": "text"}],)"
        R"( "fixed": {"who": "“x”", "email": {"setting": "SOME_SETTING"}},)"
        R"( "template": "{who} \"{song_name}\" \\ {email} {n, plural, other {#…}}"}])");
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // The argument song_name turns into the parameter songName, while the lookup key checked
    // further down keeps its original spelling.
    EXPECT_TRUE(run.header.contains(QStringLiteral("static QString m(int n, const QString &songName);")));
    // Quotes, backslashes and typographic characters are escaped; the length counts UTF-16 units.
    const QString tmpl = QString::fromUtf16(u"{who} \"{song_name}\" \\ {email} {n, plural, other {#…}}");
    // The length has to be that of the string at run time, not of its escaped spelling: the
    // ellipsis takes six characters in the source but counts as one. This template comes to 53
    // units.
    EXPECT_TRUE(run.source.contains(
        QStringLiteral(R"(_format(QStringView(u"{who} \"{song_name}\" \\ {email} {n, plural, other {#\u2026}}", %1))")
            .arg(tmpl.size())));
    EXPECT_TRUE(run.source.contains(QStringLiteral(R"(QStringView(u"\u201cx\u201d", 3))")));
    // The build setting is a macro whose text the generator does not know, so no length is
    // written. The empty u"" in front joins with it and makes the whole literal UTF-16.
    EXPECT_TRUE(run.source.contains(QStringLiteral(R"(QStringView(u"" SOME_SETTING))")));
    // Values stand in the order their placeholders first appear.
    const qsizetype who = run.source.indexOf(QStringLiteral("{QStringView(u\"who\", 3), "));
    const qsizetype song = run.source.indexOf(QStringLiteral("{QStringView(u\"song_name\", 9), "));
    const qsizetype email = run.source.indexOf(QStringLiteral("{QStringView(u\"email\", 5), "));
    const qsizetype count = run.source.indexOf(QStringLiteral("{QStringView(u\"n\", 1), "));
    // indexOf() returns -1 for a missing text, so who >= 0 together with the rising chain proves
    // that all four are present. The order follows the template, not the argument list, where n
    // comes before song_name.
    EXPECT_TRUE(who >= 0 && who < song && song < email && email < count);
}

} // namespace
