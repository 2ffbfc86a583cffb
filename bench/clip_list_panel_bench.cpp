// The request page's song list panel at 5,000 / 20,000 / 80,000 songs (the argument), through the
// widgets (shown offscreen, laid out and painted):
// - opening the letter "T", which holds 29% of the songs (a fifth of the library starts with
//   "The"), and closing it again;
// - a new list while "T" is open: one song's request status moved to another song, as a request
//   push does (the store hands over the songs that did not change as they were).
// Each within one 16 ms frame: "budget_share" is the mean over 16 ms (below 1 is within);
// "vs_baseline" is the path over the same step on a panel of 99 songs (the flat list), measured in
// the same loop. "widgets" counts the panel's widgets with "T" open, "heap_KiB" the heap the open
// letter holds beyond the closed panel.
#include "bench_support.h"
#include "kit/json.h"
#include "widgets/library/clip_list_panel.h"

#include <QCoreApplication>
#include <QWidget>

#include <malloc.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

ClipItem song(int i, int count, bool requested)
{
    static const char *const words[] = {"Harbour", "Glass", "Lights", "Ode", "Quay", "Mara", "Ember", "Cove"};
    std::string title;
    if (i < count / 5)
        title = std::string("The ") + words[i % 8];
    else if (i < count / 100 * 29)
        title = std::string("Tide ") + words[i % 8];
    else
        title = std::string(1, char('A' + (i % 25 < 19 ? i % 25 : i % 25 + 1))) + "ero " + words[i % 8];
    title += " " + std::to_string(i);
    const json::object entry{{"title", title}, {"artists", json::array{std::string(words[(i / 3) % 8]) + " Band"}}};
    std::optional<RequestStatus> status;
    if (requested)
        status = RequestStatus::fromJson(json::object{{"status", "eligible"}, {"reasons", json::array{"still_preparing"}}});
    return ClipItem::fromDirectoryEntry(QStringLiteral("clip-%1").arg(i), &entry, i % 7 == 0, std::move(status));
}

std::vector<ClipItem> library(int count, int requestedIndex)
{
    std::vector<ClipItem> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i)
        items.push_back(song(i, count, i == requestedIndex));
    std::sort(items.begin(), items.end(), ClipItem::byDisplayTitle);
    return items;
}

/// `items` with the request moved from song `from` to song `to`: the other songs are the same items.
std::vector<ClipItem> requestMoved(std::vector<ClipItem> items, int from, int to)
{
    const int count = int(items.size());
    for (ClipItem &item : items) {
        if (item.clipId() == QStringLiteral("clip-%1").arg(from))
            item = song(from, count, false);
        else if (item.clipId() == QStringLiteral("clip-%1").arg(to))
            item = song(to, count, true);
    }
    return items;
}

struct ShownPanel
{
    explicit ShownPanel(const std::vector<ClipItem> &items)
    {
        window.resize(340, 760);
        panel = new ClipListPanel({QStringLiteral("Main songs"), QColor(0x1D, 0xA0, 0xA0), [](const QString &) {}, {},
                                   {}, true, {}, {}, QStringLiteral("request-drop-main"), [] { return false; }},
                                  &window);
        panel->setGeometry(0, 0, 340, 760);
        panel->setItems(items);
        window.show();
        settle();
    }
    /// The frame the change causes: layout, paint, and the rows it retired deleted.
    void settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        window.repaint();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QWidget window;
    ClipListPanel *panel;
};

std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

void BM_OpenTheLetterT(benchmark::State &state)
{
    const auto items = library(int(state.range(0)), 40);
    const auto small = library(99, 40);
    ShownPanel big(items);
    ShownPanel flat(small);
    PathAgainstBaseline cpu;
    for (auto _ : state) {
        const auto a = ThreadCpu::now();
        big.panel->setSectionExpanded(QStringLiteral("T"), true);
        big.settle();
        const auto b = ThreadCpu::now();
        flat.panel->setItems(small);
        flat.settle();
        const auto c = ThreadCpu::now();
        cpu.path += b - a;
        cpu.baseline += c - b;
        state.PauseTiming();
        big.panel->setSectionExpanded(QStringLiteral("T"), false);
        big.settle();
        state.ResumeTiming();
    }
    cpu.report(state, 16ms);
    const std::size_t closed = heapInUse();
    big.panel->setSectionExpanded(QStringLiteral("T"), true);
    big.settle();
    state.counters["widgets"] = double(big.panel->findChildren<QWidget *>().size());
    state.counters["heap_KiB"] = (double(heapInUse()) - double(closed)) / 1024.0;
}
BENCHMARK(BM_OpenTheLetterT)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.05);

void BM_NewListWithTOpen(benchmark::State &state)
{
    // The request status moves between two songs under "T": one row changes in each list.
    const auto first = library(int(state.range(0)), 40);
    const auto smallFirst = library(99, 40);
    const std::vector<ClipItem> lists[] = {first, requestMoved(first, 40, 41)};
    const std::vector<ClipItem> smallLists[] = {smallFirst, requestMoved(smallFirst, 40, 41)};
    ShownPanel big(lists[0]);
    ShownPanel flat(smallLists[0]);
    big.panel->setSectionExpanded(QStringLiteral("T"), true);
    big.settle();
    PathAgainstBaseline cpu;
    int n = 0;
    for (auto _ : state) {
        ++n;
        const auto a = ThreadCpu::now();
        big.panel->setItems(lists[n % 2]);
        big.settle();
        const auto b = ThreadCpu::now();
        flat.panel->setItems(smallLists[n % 2]);
        flat.settle();
        const auto c = ThreadCpu::now();
        cpu.path += b - a;
        cpu.baseline += c - b;
    }
    cpu.report(state, 16ms);
}
BENCHMARK(BM_NewListWithTOpen)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.05);

} // namespace

int main(int argc, char **argv)
{
    return runOffscreenBenchmarks(argc, argv);
}
