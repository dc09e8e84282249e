// Finding the Copy item in a large menu bar on the simulated desktop.
#include "capture/AccessibilityManager.h"
#include "sim/SimDesktop.h"

#include <benchmark/benchmark.h>

namespace {

using namespace qm;

// Items are counted at every level: each top menu holds up to 10 groups of up to 40 items, which
// is 411 items when full. Twelve full menus make 4,932. The thirteenth menu stops after its second
// group's 25th item, at exactly 5,000.
void BM_MenuCopyIn5000Items(benchmark::State& state)
{
    sim::SimDesktop desktop;
    AccessibilityManager manager(desktop.platform());
    const ProcessId pid = desktop.addApplication({QStringLiteral("Big"), std::nullopt});
    const sim::NodeId bar = desktop.addMenuBar(pid);
    static const char* keys[] = {"a", "b", "c", "v", "x", "C", " c ", "cc"};
    int items = 0;
    for (int menu = 0; items < 5000; ++menu) {
        const sim::NodeId top = desktop.addMenuItem(bar, {QStringLiteral("Menu %1").arg(menu)});
        ++items;
        for (int sub = 0; sub < 10 && items < 5000; ++sub) {
            const sim::NodeId group = desktop.addMenuItem(top, {QStringLiteral("Group %1").arg(sub)});
            ++items;
            for (int i = 0; i < 40 && items < 5000; ++i, ++items)
                desktop.addMenuItem(group, {QStringLiteral("Copy item %1").arg(i), QString::fromLatin1(keys[i % 8]),
                                            std::int64_t(256 | ((i % 3) * 512)), i % 5 != 0});
        }
    }
    // The same desktop and manager serve every iteration. run drives the copy to completion on the
    // simulated clock.
    for (auto _ : state) desktop.clock().run(manager.performMenuCopy(pid));
    // The count is read once, after the last iteration.
    state.counters["presses"] = double(desktop.pressedElements().size());
}
BENCHMARK(BM_MenuCopyIn5000Items)->Unit(benchmark::kMillisecond);

} // namespace
