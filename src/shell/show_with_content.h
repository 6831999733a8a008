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
// "data-content-painted" once a frame with their content has been drawn. Looked for at every frame,
// so the window follows within a frame.
inline constexpr char WAIT_FOR_CONTENT_PAINTED[] = R"(
    await new Promise(resolve => {
        const look = () => document.documentElement.hasAttribute("data-content-painted")
            ? resolve() : requestAnimationFrame(look);
        look();
    });
    return true;)";

}
