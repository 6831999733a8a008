#pragma once
// Which window may call which command. Every call from a page, an application command
// (`timer_schedule`) or a shell operation ("plugin:window|destroy"), is checked here by the calling
// window's label and the page's origin before it is routed; the table is built once and never
// changes while the program runs.

#include "lib/json.h"
#include "lib/result.h"
#include "lib/text.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace chimewell {

// Where the calling page came from. Only the embedded pages are granted anything.
enum class PageOrigin { LocalPages, Other };

struct Grant {
    std::vector<std::string> windows; // wildcard patterns over window labels
};

class CommandAccessTable {
public:
    // The program's table: the panel grant and the overlay grant, resolved.
    static CommandAccessTable build();

    // Allows the call, or fails with the text the page's call is rejected with.
    Result<void> check(std::string_view command, std::string_view window_label, PageOrigin origin) const;

    size_t size() const { return m_entries.size(); }
    std::map<std::string, std::vector<Grant>, std::less<>> const& entries() const { return m_entries; }

    // The shell facilities that exist ("event", "window", ...), whether or not anything is granted.
    static bool is_known_facility(std::string_view facility);

private:
    std::map<std::string, std::vector<Grant>, std::less<>> m_entries;
};

// The addresses that the link-opening operation accepts.
class UrlOpenScope {
public:
    static UrlOpenScope build();

    bool allows(std::string_view url) const;
    // Each pattern as it is stored: an object with the single key `url`.
    Json const& allowed() const { return m_allow; }
    Json const& denied() const { return m_deny; }

private:
    Json m_allow = Json::array();
    Json m_deny = Json::array();
};

}
