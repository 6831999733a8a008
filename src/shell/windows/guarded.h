#pragma once
// The main thread's entry points that the system calls: window procedures, the jobs of the message
// loop and WebView2's handlers. An exception must not unwind into their callers, whose frames are the
// system's: it would end the program without a word. It is written to standard error instead, and the
// caller goes on.

#include "lib/log.h"

#include <exception>
#include <string>
#include <string_view>

namespace chimewell::win {

// Runs `body`; false when it threw, after the line "⚠️ <what> failed: <the exception's text>".
template<typename F>
bool run_guarded(std::string_view what, F&& body)
{
    try {
        body();
        return true;
    } catch (std::exception const& e) {
        log::error_line("⚠️ " + std::string(what) + " failed: " + e.what());
    } catch (...) {
        log::error_line("⚠️ " + std::string(what) + " failed: unknown exception");
    }
    return false;
}

}
