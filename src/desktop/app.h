#pragma once
// The application handle: cheap to copy and usable from any thread. It reaches the shared state
// objects, the shell's windows and events, and the asynchronous runtime.

#include "desktop/shell.h"
#include "lib/runtime.h"
#include "lib/verify.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace chimewell {

class App {
public:
    App(std::shared_ptr<Shell> shell, std::shared_ptr<Runtime> runtime);

    // Registers a shared state object; each type once.
    template<typename T>
    void manage(std::shared_ptr<T> state)
    {
        std::lock_guard lock(m_inner->states_mutex);
        m_inner->states[std::type_index(typeid(T))] = std::move(state);
    }

    // The registered state object of type T. Asking for one that was never registered is a
    // programming error and ends the process.
    template<typename T>
    T& state() const
    {
        auto found = try_state<T>();
        VERIFY(found);
        return *found;
    }

    template<typename T>
    std::shared_ptr<T> try_state() const
    {
        std::lock_guard lock(m_inner->states_mutex);
        auto it = m_inner->states.find(std::type_index(typeid(T)));
        if (it == m_inner->states.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    Shell& shell() const { return *m_inner->shell; }
    Runtime& runtime() const { return *m_inner->runtime; }

    WindowPtr get_window(std::string_view label) const { return shell().get_window(label); }
    Result<void> emit_to(std::string_view target, std::string_view event, Json const& payload) const
    {
        return shell().emit_to(target, event, payload);
    }

private:
    struct Inner {
        std::shared_ptr<Shell> shell;
        std::shared_ptr<Runtime> runtime;
        mutable std::mutex states_mutex;
        std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    };
    std::shared_ptr<Inner> m_inner;
};

// The panel window's label, and so the target of every event that the core sends.
inline constexpr std::string_view PANEL_LABEL = "panel";

// Sends an event with a null payload to the panel; callers ignore a failure.
Result<void> emit_to_panel(App const& app, std::string_view event);

}
