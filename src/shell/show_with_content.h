#pragma once
// What every shell does alike for a window shown with its content (WindowSettings::show_with_content):
// how long it waits for the page, and how it asks the page.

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

}
