#pragma once
// Fakes of the reminder-timing ports: wake timers, the execution state, power status and power
// events. Each records what it was asked, in order.

#include "platform/execution_state.h"
#include "platform/power_events.h"
#include "platform/power_status.h"
#include "platform/wake_timer.h"

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace chimewell::testing {

class FakeWakeTimer : public WakeTimer {
public:
    Result<WakeTimerHandle> create() override
    {
        std::lock_guard lock(m_mutex);
        if (fail_create)
            return make_error("CreateWaitableTimerExW failed");
        auto handle = ++m_next;
        m_open.insert(handle);
        m_ops.push_back("create " + std::to_string(handle));
        return handle;
    }
    Result<void> set(WakeTimerHandle handle, int64_t due_unix_ms) override
    {
        std::lock_guard lock(m_mutex);
        if (fail_set)
            return make_error("SetWaitableTimer failed");
        m_ops.push_back("set " + std::to_string(handle) + " " + std::to_string(due_unix_ms));
        return {};
    }
    void cancel(WakeTimerHandle handle) override
    {
        std::lock_guard lock(m_mutex);
        m_ops.push_back("cancel " + std::to_string(handle));
    }
    void close(WakeTimerHandle handle) override
    {
        std::lock_guard lock(m_mutex);
        m_open.erase(handle);
        m_ops.push_back("close " + std::to_string(handle));
    }

    std::vector<std::string> ops() const
    {
        std::lock_guard lock(m_mutex);
        return m_ops;
    }
    void clear_ops()
    {
        std::lock_guard lock(m_mutex);
        m_ops.clear();
    }
    // Handles created and not yet closed.
    size_t open_count() const
    {
        std::lock_guard lock(m_mutex);
        return m_open.size();
    }

    bool fail_create { false };
    bool fail_set { false };

private:
    mutable std::mutex m_mutex;
    WakeTimerHandle m_next { 0 };
    std::set<WakeTimerHandle> m_open;
    std::vector<std::string> m_ops;
};

class FakeExecutionState : public ExecutionState {
public:
    // Every request is also handed to `journal` when set, so tests can see it among other records.
    std::function<void(std::string const&)> journal;

    void keep_awake(bool on) override { record(on ? "keep_awake on" : "keep_awake off"); }
    void reset_idle() override { record("reset_idle"); }

    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void record(std::string call)
    {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(call);
        }
        if (journal)
            journal(call);
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class FakePowerStatus : public PowerStatus {
public:
    Result<PowerCapabilities> capabilities() override { return capabilities_result; }
    Result<WakeTimerSetting> wake_timer_setting() override { return setting_result; }
    std::optional<WakeAlarmCheck> wake_alarm_check() override { return alarm_result; }
    Result<void> open_power_settings() override
    {
        ++open_calls;
        return open_result;
    }

    Result<PowerCapabilities> capabilities_result { PowerCapabilities {} };
    Result<WakeTimerSetting> setting_result { make_error("no active scheme") };
    Result<void> open_result {};
    std::optional<WakeAlarmCheck> alarm_result;
    int open_calls { 0 };
};

// Delivers a scripted list of notices and then ends, as a source that broke down would.
class FakePowerEvents : public PowerEvents {
public:
    Watches open() override
    {
        opened = true;
        return watches;
    }
    void run(std::function<void(PowerEvent)> deliver) override
    {
        ran = true;
        for (auto event : script) {
            if (before_each)
                before_each();
            deliver(event);
        }
    }
    void stop() override { }

    Watches watches { true, {} };
    std::vector<PowerEvent> script;
    std::function<void()> before_each;
    bool opened { false };
    bool ran { false };
};

}
