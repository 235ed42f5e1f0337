// Times the start-up search's walk over a tree of 100,000 entries below
// "program files" and compares it with find(1) over the same folder. Also reports
// the longest stretch the walk went without letting window events run. Prints
// measurements only.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "search/drive_search.h"
#include "support/wine_prefix.h"

namespace {

using Clock = std::chrono::steady_clock;
using lumora::bench::median;
namespace fs = std::filesystem;

double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// 20 folders of 10 folders of 10 folders; the files fill the deepest ones up to
// the given number of entries in all.
int makeTree(const fs::path& top, int entries)
{
    std::vector<fs::path> leaves;
    int made = 0;
    for (int a = 0; a < 20; ++a)
        for (int b = 0; b < 10; ++b)
            for (int c = 0; c < 10; ++c) {
                const fs::path leaf = top / ("Vendor " + std::to_string(a)) / ("Product" + std::to_string(b)) /
                                      ("part_" + std::to_string(c));
                fs::create_directories(leaf);
                leaves.push_back(leaf);
            }
    made = 20 + 20 * 10 + 20 * 10 * 10;
    for (std::size_t i = 0; made < entries; ++i, ++made)
        std::ofstream(leaves[i % leaves.size()] / ("file" + std::to_string(i) + ".dll")) << 'x';
    return made;
}

// Counts the folders listed and the yields, and the longest stretch between two
// yields.
struct TimedView : lumora::search::SearchView {
    double gap = 0;
    std::size_t statuses = 0, calls = 0;
    Clock::time_point last;
    void setStatus(const std::string&) override { ++statuses; }
    void letEventsRun() override
    {
        const auto now = Clock::now();
        gap = std::max(gap, millis(now - last));
        last = now;
        ++calls;
    }
    bool stopRequested() const override { return false; }
};

} // namespace

int main()
{
    constexpr int kEntries = 100'000;
    constexpr int kRuns = 5;

    lumora::test::WinePrefix prefix("c");
    const fs::path top = prefix.host("C:\\Program Files");
    const int entries = makeTree(top, kEntries);
    const std::string findCommand = "find '" + top.string() + "' >/dev/null";

    // Warm the caches so both sides read the same in-memory directories.
    if (std::system(findCommand.c_str()) != 0)
        return 1;

    std::vector<double> walkTimes, findTimes;
    double longestGap = 0;
    std::size_t folders = 0, yields = 0;
    for (int run = 0; run < kRuns; ++run) {
        lumora::State state;
        TimedView view;
        lumora::search::DriveSearch search(state, view);
        const auto start = Clock::now();
        view.last = start;
        search.searchDrives();
        const auto end = Clock::now();
        view.gap = std::max(view.gap, millis(end - view.last));
        walkTimes.push_back(millis(end - start));
        longestGap = std::max(longestGap, view.gap);
        folders = view.statuses;
        yields = view.calls;
        if (!state.notfound)
            return 1;

        const auto findStart = Clock::now();
        if (std::system(findCommand.c_str()) != 0)
            return 1;
        findTimes.push_back(millis(Clock::now() - findStart));
    }

    const double walk = median(walkTimes);
    const double find = median(findTimes);
    std::printf("entries below program files: %d (%zu folders listed)\n", entries, folders);
    std::printf("walk, median of %d runs:  %.1f ms\n", kRuns, walk);
    std::printf("find, median of %d runs:  %.1f ms\n", kRuns, find);
    std::printf("walk / find:              %.2f\n", walk / find);
    std::printf("longest gap between yields: %.1f ms (%zu yields in the last run)\n", longestGap, yields);
    return 0;
}
