// Serving an embedded asset: the lookup, the path fallbacks and the per-request decompression.

#include "config/app_config.h"
#include "config/assets.h"

#include <benchmark/benchmark.h>

namespace {

using namespace chimewell;

std::string_view largest_key()
{
    std::string_view largest;
    size_t largest_size = 0;
    for (auto key : embedded_assets().keys()) {
        auto size = embedded_assets().get(key)->size();
        if (size > largest_size) {
            largest = key;
            largest_size = size;
        }
    }
    return largest;
}

void BM_ServeLargestAsset(benchmark::State& state)
{
    auto key = largest_key();
    size_t bytes = 0;
    for (auto _ : state) {
        auto resolved = embedded_assets().resolve(key);
        auto body = embedded_assets().get(*resolved);
        bytes += body->size();
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(std::string(key));
}
BENCHMARK(BM_ServeLargestAsset)->Unit(benchmark::kMicrosecond);

void BM_ServePanelPageWithPolicy(benchmark::State& state)
{
    auto context = build_context(embedded_assets());
    for (auto _ : state) {
        auto key = embedded_assets().resolve("/index.html");
        auto body = embedded_assets().get(*key);
        auto policy = context.config.csp.header(embedded_assets().script_hashes(*key));
        benchmark::DoNotOptimize(body);
        benchmark::DoNotOptimize(policy);
    }
}
BENCHMARK(BM_ServePanelPageWithPolicy)->Unit(benchmark::kMicrosecond);

void BM_AccessCheck(benchmark::State& state)
{
    auto table = CommandAccessTable::build();
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.check("overlay_payload", "overlay-12", PageOrigin::LocalPages));
        benchmark::DoNotOptimize(table.check("timer_schedule", "overlay-12", PageOrigin::LocalPages));
    }
}
BENCHMARK(BM_AccessCheck);

}
