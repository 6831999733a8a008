#pragma once
// A Timers over a fake clock, a fake wake-timer port and a fake shell, with one journal of the lines
// written and the execution-state requests made, in the order they happened.

#include "lib/log.h"
#include "support/fake_clock.h"
#include "support/fake_shell.h"
#include "support/fake_timing_ports.h"
#include "timers/timers.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace chimewell::testing {

class Journal {
public:
    Journal()
    {
        m_previous = log::set_sink([this](log::Stream stream, std::string_view text) {
            add(std::string(stream == log::Stream::Out ? "out: " : "err: ") + std::string(text));
        });
    }
    ~Journal() { log::set_sink(m_previous); }

    void add(std::string entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
    log::Sink m_previous;
};

class TimersFixture {
public:
    TimersFixture()
    {
        fake.app.manage(std::make_shared<Timers>(wake, clock));
        execution.journal = [this](std::string const& call) { journal.add("exec: " + call); };
    }

    Timers& timers() { return fake.app.state<Timers>(); }
    std::vector<EmittedEvent> events() const { return fake.shell->events(); }
    std::vector<EmittedEvent> events_named(std::string_view name) const
    {
        std::vector<EmittedEvent> found;
        for (auto const& event : events()) {
            if (event.event == name)
                found.push_back(event);
        }
        return found;
    }
    int64_t now() { return clock.now_unix_ms(); }

    // Starts at a moment the tick runs, so every wait of the tick is exactly one interval.
    FakeClock clock { 1'700'000'000'000 + TICK_PHASE_MS };
    std::shared_ptr<FakeWakeTimer> wake = std::make_shared<FakeWakeTimer>();
    FakeExecutionState execution;
    Journal journal;
    FakeApp fake;
};

}
