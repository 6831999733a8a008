#pragma once
// What a shell does when a window's web process ends under its page: it loads the page again after a
// pause, and gives up on a page whose process keeps ending. A process that cannot start (its display
// gone, no memory) ends again at once; loading it again without a pause spins, and WebKit ends the
// whole program when it cannot start one.

#include <chrono>
#include <optional>

namespace chimewell {

// The pause before the first new load; it doubles with each end in a row.
inline constexpr std::chrono::milliseconds PAGE_RESTART_FIRST_PAUSE { 500 };
// Loads after ends in a row before the window's page counts as failed (pauses of 0.5, 1, 2 and 4 s).
inline constexpr int PAGE_RESTARTS_IN_A_ROW = 4;
// An end that comes this long after the one before it starts a new row: the page ran for a while.
inline constexpr std::chrono::seconds PAGE_RESTART_ROW_GAP { 60 };

class PageRestarts {
public:
    using Instant = std::chrono::steady_clock::time_point;

    // The page's process ended at `now`: the pause before loading the page again, or nothing when the
    // page has failed (too many ends in a row, or it had failed before).
    std::optional<std::chrono::milliseconds> ended(Instant now)
    {
        if (m_failed)
            return std::nullopt;
        if (!m_last_end || now - *m_last_end >= PAGE_RESTART_ROW_GAP)
            m_in_a_row = 0;
        m_last_end = now;
        if (m_in_a_row == PAGE_RESTARTS_IN_A_ROW) {
            m_failed = true;
            return std::nullopt;
        }
        return PAGE_RESTART_FIRST_PAUSE * (1 << m_in_a_row++);
    }

    bool failed() const { return m_failed; }

private:
    int m_in_a_row { 0 };
    std::optional<Instant> m_last_end;
    bool m_failed { false };
};

}
