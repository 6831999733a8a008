#pragma once
// Port: the web-view runtime that renders the pages, and the offer to install it when it is missing.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace chimewell {

class WebRuntime {
public:
    virtual ~WebRuntime() = default;
    // The installed runtime's version text as the system reports it; none when not installed.
    virtual std::optional<std::string> installed_version() = 0;
    // A Yes/No warning box without owner window; true when the user answered Yes.
    virtual bool ask_yes_no(std::string_view caption, std::string_view text) = 0;
    // Opens a web address in the user's browser without waiting; a failure is ignored.
    virtual void open_link(std::string_view url) = 0;
};

std::shared_ptr<WebRuntime> make_web_runtime();

}
