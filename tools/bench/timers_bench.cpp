// The tick scans every pending timer once a second; these figures show what one scan costs for a
// day's worth of reminders and for far more than any calendar holds.

#include "timers/timers.h"

#include <benchmark/benchmark.h>

namespace chimewell {
namespace {

// Wake timers stay off here, so the port is never asked for anything.
class NoWakeTimers final : public WakeTimer {
public:
    Result<WakeTimerHandle> create() override { return make_error("unused"); }
    Result<void> set(WakeTimerHandle, int64_t) override { return make_error("unused"); }
    void cancel(WakeTimerHandle) override { }
    void close(WakeTimerHandle) override { }
};

void BM_TickScanNothingDue(benchmark::State& state)
{
    Timers timers(std::make_shared<NoWakeTimers>());
    int64_t now = 1'700'000'000'000;
    for (int64_t i = 0; i < state.range(0); ++i)
        timers.schedule("event-" + std::to_string(i) + "@calendar.example", now + 60'000 + i * 1'000);
    for (auto _ : state)
        benchmark::DoNotOptimize(timers.take_due(now));
}
BENCHMARK(BM_TickScanNothingDue)->Arg(50)->Arg(1'000)->Arg(10'000);

}
}
