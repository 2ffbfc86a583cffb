// The saved mixes on Home (new, open, rename, duplicate, delete, as the Home tab's menus ask for them)
// against every answer that is not a plain success: an engine error, a refusal, a busy host and a
// malformed reply, over the real link and the stand-in engine on loopback. Each ends in a sentence,
// the list of mixes is read again, and the same action goes out again afterwards.
#include "reply_kinds.h"
#include "screen_over_loopback.h"

#include "widgets/home/home_dashboard_host.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

struct Row
{
    const char *name;
    std::string action;
    std::function<void(HomeDashboardHost &)> act;
    std::map<Reply, QString> sentence;
};

/// An action that the engine answers with `code` "mix_name_invalid": the sentence of that code,
/// the busy host's, and the action's own for anything else that is not a success.
std::map<Reply, QString> refusedAs(const char *error, const char *what, const char *fallback)
{
    return {
        {Reply::Error, QString::fromUtf8(error)},
        {Reply::Refusal, QString::fromUtf8(fallback)},
        {Reply::Busy,
         QStringLiteral("Couldn't %1 because the host is busy. Try again in a moment.").arg(QString::fromUtf8(what))},
        {Reply::Malformed, QString::fromUtf8(fallback)},
    };
}

const std::vector<Row> &rows()
{
    static const std::vector<Row> table{
        // The start is told when the frame goes out; the engine's answer comes through the mix.
        {"NewMix",
         "new_mix",
         [](HomeDashboardHost &h) { h.onNewMix(QStringLiteral("Later")); },
         {{Reply::Error, QStringLiteral("Starting \"Later\"…")},
          {Reply::Refusal, QStringLiteral("Starting \"Later\"…")},
          {Reply::Busy, QStringLiteral("Starting \"Later\"…")},
          {Reply::Malformed, QStringLiteral("Starting \"Later\"…")}}},
        {"OpenMix", "load_mix", [](HomeDashboardHost &h) { h.onLoadMix(QStringLiteral("Friday")); },
         refusedAs("Couldn't open the mix. Try again.", "open the mix", "Couldn't open the mix. Try again.")},
        {"RenameMix", "rename_mix",
         [](HomeDashboardHost &h) { h.onRenameMix(QStringLiteral("Friday"), QStringLiteral("Saturday")); },
         refusedAs("That name can't be used for a mix. Try a different name.", "rename the mix",
                   "Couldn't rename the mix. Try again.")},
        {"DuplicateMix", "duplicate_mix", [](HomeDashboardHost &h) { h.onDuplicateMix(QStringLiteral("Friday")); },
         refusedAs("Couldn't duplicate the mix. Try again.", "duplicate the mix",
                   "Couldn't duplicate the mix. Try again.")},
        {"DeleteMix", "delete_mix", [](HomeDashboardHost &h) { h.onDeleteMix(QStringLiteral("Friday")); },
         refusedAs("Couldn't delete the mix. Try again.", "delete the mix", "Couldn't delete the mix. Try again.")},
    };
    return table;
}

class HomeRepliesTest : public ScreenOverLoopback
{
protected:
    HomeDashboardHost *showHome()
    {
        auto *home = new HomeDashboardHost(homeContextOver(t, link, stores), {});
        show(home, QSize(1300, 900));
        return home;
    }
};

TEST_P(HomeRepliesTest, EndsInASentenceAndReadsTheListAgain)
{
    const auto [index, reply] = GetParam();
    const Row &row = rows().at(static_cast<std::size_t>(index));
    QPointer<HomeDashboardHost> home = showHome();
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames("list_mixes").empty(); }));

    answerAlways(row.action, answerOf(reply, "mix_name_invalid"));
    const std::size_t reads = engine.receivedFrames("list_mixes").size();
    row.act(*home);
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames(row.action).empty(); })) << row.action;
    const QString expected = row.sentence.at(reply);
    ASSERT_TRUE(waitUntil([&] { return barText() == expected; })) << "shown: " << barText().toStdString();
    if (row.action != "load_mix") { // opening a mix leaves the list as it is
        EXPECT_TRUE(waitUntil([&] { return engine.receivedFrames("list_mixes").size() > reads; }));
    }
    EXPECT_TRUE(link.isConnected());

    ASSERT_TRUE(home);
    const std::size_t sent = engine.receivedFrames(row.action).size();
    row.act(*home);
    ASSERT_TRUE(waitWhileTimePasses([&] { return engine.receivedFrames(row.action).size() > sent; }))
        << row.action << " not sent again";
}

INSTANTIATE_TEST_SUITE_P(EveryActionAndAnswer, HomeRepliesTest, everyRowAndReply(rows()),
                         namedByRowAndReply(&rows));

} // namespace
