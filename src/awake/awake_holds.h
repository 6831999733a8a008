#pragma once
// Keep-awake holds: while an overlay window holds one, the machine neither sleeps nor blanks its
// display. A hold lasts until its deadline passes or it is released; the keep-awake loop switches the
// system's state on and off at the transitions only.

#include "desktop/app.h"
#include "lib/clock.h"
#include "platform/execution_state.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>

namespace chimewell {

inline constexpr int64_t KEEP_AWAKE_INTERVAL_MS = 1'000;

// The shared state object: one deadline (milliseconds since the Unix epoch) per overlay window label.
class AwakeHolds {
public:
    // Takes or renews the window's hold until `deadline`.
    void take(std::string const& label, int64_t deadline);
    // Ends the window's hold; a label without one is no error.
    void release(std::string const& label);

    // Drops every hold whose deadline is at or before `now`; answers whether any hold is left.
    bool drop_expired(int64_t now);

    std::map<std::string, int64_t> holds() const;

    // Blocks until some hold exists (at once if one does) or `stop` is requested.
    void wait_for_a_hold(std::stop_token stop) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_taken;
    std::map<std::string, int64_t> m_holds;
};

// For the overlay windows: take a hold for a window until `deadline_unix_ms`, and release it.
void take_keep_awake(App const& app, std::string const& label, int64_t deadline_unix_ms);
void release_keep_awake(App const& app, std::string const& label);

// One pass of the keep-awake loop at a time; the loop's `active` flag lives here.
class KeepAwake {
public:
    KeepAwake(App app, Clock& clock, ExecutionState& execution_state);
    void pass();
    bool active() const { return m_active; }

private:
    void switch_to(bool on);

    App m_app;
    Clock& m_clock;
    ExecutionState& m_execution_state;
    bool m_active { false };
};

// The body of the keep-awake thread: a pass at once, then one a second, until the process ends or
// `stop` is requested. While no hold exists and the system's state is off, a pass would change
// nothing, so the loop sleeps until a hold is taken and makes its next pass one interval later. Only this thread asks
// the system to keep awake or to stop.
void keep_awake_loop(App app, Clock& clock, ExecutionState& execution_state, std::stop_token stop = {});

}
