#pragma once
// The tests' WebView2 stand-in as the engine loads it (tests/windows/webview2), for the tests that drive
// the real WebView2Engine over it, in its recording mode or backed by Chromium.

#include "windows/shell/shell_support.h"
#include "windows/webview2/stand_in.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace chimewell::testing {

inline std::filesystem::path stand_in_loader()
{
    return program_folder() / L"webview2-stand-in" / L"WebView2Loader.dll";
}

// The same DLL that the engine loads: one runtime for the whole test program, as on Windows.
inline stand_in::StandIn& runtime()
{
    static stand_in::StandIn* const loaded = [] {
        HMODULE module = LoadLibraryW(stand_in_loader().wstring().c_str());
        auto entry = module
            ? reinterpret_cast<StandInEntry>(reinterpret_cast<void*>(GetProcAddress(module, "chimewell_stand_in")))
            : nullptr;
        return entry ? entry() : nullptr;
    }();
    if (!loaded)
        throw std::runtime_error("the WebView2 stand-in could not be loaded");
    return *loaded;
}

// Whether any of `texts` holds `what`.
inline bool mentions(std::vector<std::string> const& texts, std::string_view what)
{
    return std::any_of(
        texts.begin(), texts.end(), [&](std::string const& text) { return text.find(what) != std::string::npos; });
}

}
