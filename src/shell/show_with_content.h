#pragma once
// What every shell does alike for a window shown with its content (WindowSettings::show_with_content):
// how long it waits for the page, how it asks the page, and who waits for the window.

#include <functional>
#include <utility>
#include <vector>

namespace chimewell {

// The longest a window waits out of sight for its page's first frame with content before it is
// shown all the same: a page that never says so must not keep a reminder away. A loaded machine
// takes seconds to start a web process (3 s and more measured at a load of 30 on 8 cores), and
// the window should not show its bare background there either.
inline constexpr unsigned SHOW_WITH_CONTENT_LIMIT_MS = 10'000;

// The body of an async function that returns once the page has marked its root element: pages set
// "data-content-painted" once a frame with their content has been drawn. Watched rather than looked
// for at every frame: the window follows at once, not a frame later (a full-screen frame of a window
// waiting out of sight took 0.1-0.3 s on a busy machine).
inline constexpr char WAIT_FOR_CONTENT_PAINTED[] = R"(
    const root = document.documentElement;
    await new Promise(resolve => {
        const look = () => root.hasAttribute("data-content-painted");
        if (look())
            return resolve();
        const watch = new MutationObserver(() => look() && (watch.disconnect(), resolve()));
        watch.observe(root, { attributes: true, attributeFilter: ["data-content-painted"] });
    });
    return true;)";

// The body of an async function that a shell runs in the page once the window is on the screen with
// the page's content (revealed after the page's mark, or after the bound and then the mark). Before
// it the user has not seen the page: the page takes no keys or clicks, plays no sound and counts no
// time on the screen until the document carries "data-revealed".
inline constexpr char MARK_REVEALED[] = R"(
    document.documentElement.setAttribute("data-revealed", "");
    return true;)";

// The wait of a window shown with its content, kept on the shell's main thread while the window is
// out of sight: who waits for it to come on the screen, whether it was asked to, whether its page has
// drawn. Each shell keeps the window out of sight, bounds the wait and reveals it in its own way.
class ContentWait {
public:
    // A show of the window while it is out of sight; `on_shown` runs once it is on the screen or gone.
    // The first one either reveals it (its page has drawn already) or starts the bound.
    template<typename Reveal, typename StartBound>
    void show_requested(std::function<void()> on_shown, Reveal&& reveal, StartBound&& start_bound)
    {
        m_on_shown.push_back(std::move(on_shown));
        if (m_show_requested)
            return;
        m_show_requested = true;
        if (m_content_painted)
            reveal();
        else
            start_bound();
    }

    // The page has drawn its content, or its wait failed: true when the window is to be revealed now.
    bool content_painted()
    {
        m_content_painted = true;
        return m_show_requested;
    }

    // Whether the page has drawn its content (or its wait failed).
    bool is_content_painted() const { return m_content_painted; }

    // The window is on the screen, or gone: whoever waits is let go.
    void release()
    {
        for (auto& shown : std::exchange(m_on_shown, {}))
            shown();
    }

private:
    bool m_show_requested { false };
    bool m_content_painted { false };
    std::vector<std::function<void()>> m_on_shown;
};

}
