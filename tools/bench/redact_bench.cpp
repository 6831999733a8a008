// Throughput of redact on a 10 KiB log text, with and without web addresses and e-mail addresses.

#include "redaction/redaction.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

constexpr size_t TEXT_SIZE = 10 * 1024;

// Appends whole copies of the line until the text reaches at least TEXT_SIZE bytes, so the line
// must not be empty or the loop never ends.
std::string repeat_to_size(std::string const& line)
{
    std::string text;
    while (text.size() < TEXT_SIZE)
        text += line;
    // Cuts the last partial copy so every benchmark text is exactly TEXT_SIZE bytes, which keeps
    // the two byte rates comparable.
    text.resize(TEXT_SIZE);
    return text;
}

std::string const PLAIN = repeat_to_size(
    "2026-12-14T10:00:00Z INFO tick: 3 timers pending, next fire in 42 s, drift 1 ms, wake timers disabled\n");
// Each line mixes an e-mail address, two web addresses with query strings and a Windows path;
// PLAIN carries none of these.
std::string const WITH_ADDRESSES
    = repeat_to_size("2026-12-14T10:00:00Z WARN sync jane.doe@example.com: GET "
                     "https://www.googleapis.com/calendar/v3/calendars/primary/events?timeMin=2026-12-14 failed, "
                     "retry https://example.org/cb?code=abc&state=1 from C:\\Users\\jane\\AppData\\x.log\n");

void redact_text(benchmark::State& state, std::string const& text)
{
    (void)chimewell::redact("warm up"); // The rules are built once per process, outside the timing.
    for (auto _ : state)
        benchmark::DoNotOptimize(chimewell::redact(text));
    // Reporting iterations times text size lets the benchmark library print a bytes-per-second
    // rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_RedactWithoutAddresses(benchmark::State& state) { redact_text(state, PLAIN); }
void BM_RedactWithAddresses(benchmark::State& state) { redact_text(state, WITH_ADDRESSES); }

}

BENCHMARK(BM_RedactWithoutAddresses);
BENCHMARK(BM_RedactWithAddresses);
