/*
 * Checks the end of an uninstall: whether leftovers are shown, when the finish runs, how a bundle
 * gets its name in the trash, and which data root counts as standard. UninstallFinisher reaches
 * the panel, the timers and the finish through function members, which FinisherRig fills before
 * run() is called. A test then closes the panel or moves the time by hand and counts the finishes.
 * The log is a real file, read back as text.
 */
#include "core/files/helper_log.h"
#include "core/uninstall/app_state_target.h"
#include "core/uninstall/bundle_trash.h"
#include "core/uninstall/uninstall_finisher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

/// A finisher whose collaborators record and whose time moves by hand.
struct FinisherRig
{
    // The hooks capture `this` and the finisher keeps a pointer to `log`, so a rig must stay where
    // it was built and not be copied or moved.
    explicit FinisherRig(const std::string &logPath)
        : log(logPath, false)
        , path(logPath)
    {
        finisher.showLeftovers = [this](const std::vector<std::string> &items, std::function<void()> done) {
            shown.push_back(items);
            // Kept, not called: the panel counts as open until a test calls closePanel.
            closePanel = std::move(done);
        };
        finisher.after = [this](double seconds, std::function<void()> work) {
            // The key is the moment the work is due, not the delay: 300 seconds asked for at time
            // 10 are stored under 310.
            timers.emplace(now + seconds, std::move(work));
        };
        finisher.log = &log;
        finisher.finish = [this] { ++finished; };
    }
    // Runs the work due up to and including `t`, earliest first. Work that sets a new timer is
    // covered too: if it runs at 10 and asks for 5 more seconds, advanceTo(20) also runs the one
    // at 15.
    void advanceTo(double t)
    {
        while (!timers.empty() && timers.begin()->first <= t) {
            // Taken out and erased before it is called, because the work may add timers. A new one
            // could sort to the front, and erasing begin() afterwards would then drop the wrong
            // entry.
            auto work = std::move(timers.begin()->second);
            // The time stands at the due moment while the work runs, so that delays it asks for
            // count from there and not from `t`.
            now = timers.begin()->first;
            timers.erase(timers.begin());
            work();
        }
        now = t;
    }
    // Reads the file afresh on each call. A log that cannot be opened gives an empty text, in
    // which no line is found.
    [[nodiscard]] std::string logText() const
    {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    // Declared before the finisher, which points to it, and so destroyed after it.
    HelperLog log;
    std::string path;
    UninstallFinisher finisher;
    std::vector<std::vector<std::string>> shown;
    // Empty until a panel was shown; calling it before that would throw std::bad_function_call.
    std::function<void()> closePanel;
    // A multimap keeps the earliest timer in front and allows several due at the same moment.
    std::multimap<double, std::function<void()>> timers;
    double now = 0;
    // A count and not a flag, so that a second finish shows up.
    int finished = 0;
};

} // namespace

// Leftovers are shown when a person started the uninstall or the install is standard. A missing
// origin counts as control. Only a panel that no person asked for gets a time limit, and with
// nothing left the finish comes at once.
TEST(UninstallFinisher, OriginStandardInstallAndLeftoversDecide)
{
    struct Case
    {
        const char *name;
        std::optional<UninstallOrigin> origin;
        bool standard;
        std::vector<std::string> leftovers;
        bool shown;
        bool limit;
        bool finishedAtOnce;
        // Searched for as a part of the log, so a row may stop before the list of items. nullptr:
        // no line is looked for.
        const char *line;
    };
    const std::vector<std::string> two = {"/x/odd.db", "~/.local/share/com.tavolune.app"};
    const Case cases[] = {
        {"nothing left, person", UninstallOrigin::Person, true, {}, false, false, true, nullptr},
        {"nothing left, control", UninstallOrigin::Control, false, {}, false, false, true, nullptr},
        {"person, not standard", UninstallOrigin::Person, false, two, true, false, false,
         "INFO uninstall leftovers shown (person): [\"/x/odd.db\", \"~/.local/share/com.tavolune.app\"]"},
        {"control, standard", UninstallOrigin::Control, true, two, true, true, false,
         "INFO uninstall leftovers shown (control): "},
        {"control, not standard", UninstallOrigin::Control, false, two, false, false, true,
         "INFO uninstall leftovers, not shown (control endpoint, data root not the default): [\"/x/odd.db\", "
         "\"~/.local/share/com.tavolune.app\"]"},
        {"no route, standard", std::nullopt, true, two, true, true, false,
         "INFO uninstall leftovers shown (no route): "},
        {"no route, not standard", std::nullopt, false, two, false, false, true,
         "INFO uninstall leftovers, not shown (control endpoint, data root not the default): "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        FinisherRig rig(dir.filePath(QStringLiteral("morvant.log")).toStdString());
        rig.finisher.run(c.leftovers, c.origin, c.standard);
        EXPECT_EQ(rig.finished, c.finishedAtOnce ? 1 : 0);
        EXPECT_EQ(rig.shown.size(), c.shown ? 1u : 0u);
        EXPECT_EQ(rig.timers.size(), c.limit ? 1u : 0u);
        if (c.limit) {
            // The rig's time is still 0 here, so the due moment equals the delay.
            EXPECT_EQ(rig.timers.begin()->first, 300);
        }
        const std::string text = rig.logText();
        if (c.line) {
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        }
        // Without a route the error comes first, even with nothing left.
        EXPECT_EQ(text.find("ERROR uninstall finished with no recorded route; treating it as a control uninstall")
                      != std::string::npos,
                  !c.origin);
        // Both texts are in the same log, so the smaller offset is the line written first.
        if (!c.origin && c.line) {
            EXPECT_LT(text.find("ERROR uninstall finished"), text.find(c.line));
        }
        if (c.shown) {
            EXPECT_EQ(rig.shown.front(), c.leftovers);
            rig.closePanel();
            EXPECT_EQ(rig.finished, 1);
            // The same callback once more: the finish must not run twice, however often the panel
            // reports that it closed.
            rig.closePanel();
            EXPECT_EQ(rig.finished, 1);
        }
    }
}

TEST(UninstallFinisher, AClosedPanelBeforeTheLimitFinishesOnceAndTheLimitFinishesAnOpenOne)
{
    QTemporaryDir dir;
    {
        FinisherRig rig(dir.filePath(QStringLiteral("a.log")).toStdString());
        rig.finisher.run({"left"}, UninstallOrigin::Control, true);
        rig.advanceTo(299);
        EXPECT_EQ(rig.finished, 0);
        rig.closePanel();
        EXPECT_EQ(rig.finished, 1);
        // The rig has no way to cancel a timer, so the limit still fires after the close. It must
        // then neither finish again nor log that the panel stayed open.
        rig.advanceTo(300);
        EXPECT_EQ(rig.finished, 1);
        EXPECT_EQ(rig.logText().find("was not closed"), std::string::npos);
    }
    {
        FinisherRig rig(dir.filePath(QStringLiteral("b.log")).toStdString());
        rig.finisher.run({"left"}, UninstallOrigin::Control, true);
        rig.advanceTo(300);
        EXPECT_EQ(rig.finished, 1);
        EXPECT_NE(rig.logText().find("INFO the leftovers panel was not closed in 300s; finishing the uninstall"),
                  std::string::npos);
        // The other order: the limit has finished the uninstall, and the late close must add
        // nothing.
        rig.closePanel();
        EXPECT_EQ(rig.finished, 1);
    }
}

// The number goes before the ".app" and counts from 2. With "Tavolune.app" and "Tavolune 2.app"
// taken, the bundle becomes "Tavolune 3.app".
TEST(BundleTrash, AnOverrideHoldingTheNameAndItsSecondCopyGetsTheThird)
{
    QTemporaryDir dir;
    const std::string trash = dir.filePath(QStringLiteral("Trash")).toStdString();
    QDir().mkpath(QString::fromStdString(trash + "/Tavolune.app"));
    QDir().mkpath(QString::fromStdString(trash + "/Tavolune 2.app"));
    const std::string bundle = dir.filePath(QStringLiteral("Applications/Tavolune.app")).toStdString();
    // A folder inside the bundle, to show below that the contents moved along with it.
    QDir().mkpath(QString::fromStdString(bundle + "/Contents"));
    const auto moved = BundleTrash::moveInto(trash, bundle);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved.value(), trash + "/Tavolune 3.app");
    EXPECT_TRUE(QDir(QString::fromStdString(trash + "/Tavolune 3.app/Contents")).exists());
    EXPECT_FALSE(QDir(QString::fromStdString(bundle)).exists());

    // A new override folder is made with its parents.
    const std::string deeper = dir.filePath(QStringLiteral("a/b/Trash")).toStdString();
    QDir().mkpath(QString::fromStdString(trash + "/Other.app"));
    // The name is free in the new folder, so it stays without a number.
    const auto second = BundleTrash::moveInto(deeper, trash + "/Other.app");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second.value(), deeper + "/Other.app");
}

// No folder is made here: the answer has to come from the paths alone. A "./" or a trailing slash
// makes no difference, but the data root must belong to the home that was given, so ana's folder
// is not standard for bob.
TEST(AppStateTarget, TheStandardInstallIsTheDefaultDataRootUnderTheHome)
{
    EXPECT_TRUE(AppStateTarget::isStandardInstall("/home/ana", "/home/ana/.local/share/Tavolune"));
    EXPECT_TRUE(AppStateTarget::isStandardInstall("/home/ana", "/home/ana/.local/share/./Tavolune/"));
    EXPECT_FALSE(AppStateTarget::isStandardInstall("/home/ana", "/home/ana/Tavolune"));
    EXPECT_FALSE(AppStateTarget::isStandardInstall("/home/bob", "/home/ana/.local/share/Tavolune"));
}
