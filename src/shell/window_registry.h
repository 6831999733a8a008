#pragma once
// The windows a shell has open, shared by the GTK and the Windows shell. Any thread: the lock guards
// the list only, and callers get copies of the pointers to use after it is released.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace chimewell {

template<typename W>
class WindowRegistry {
public:
    void add(std::shared_ptr<W> window)
    {
        std::lock_guard lock(m_mutex);
        m_windows.push_back(std::move(window));
    }

    void forget(W const* window)
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_windows, [window](auto const& held) { return held.get() == window; });
    }

    // The open (not destroyed) window with this label, or null.
    std::shared_ptr<W> find(std::string_view label) const
    {
        std::lock_guard lock(m_mutex);
        for (auto const& window : m_windows) {
            if (window->label() == label && !window->is_destroyed())
                return window;
        }
        return nullptr;
    }

    // Every window still listed, destroyed ones included until they are forgotten.
    std::vector<std::shared_ptr<W>> all() const
    {
        std::lock_guard lock(m_mutex);
        return m_windows;
    }

    // The windows not destroyed, as the shell's interface hands them out.
    template<typename Out>
    std::vector<Out> open() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<Out> out;
        for (auto const& window : m_windows) {
            if (!window->is_destroyed())
                out.push_back(window);
        }
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<W>> m_windows;
};

} // namespace chimewell
