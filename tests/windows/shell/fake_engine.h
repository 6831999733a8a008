#pragma once
// A web engine that renders nothing: it records what the shell asked of each view and lets a test
// play the page (post a text, request an address, try a navigation).

#include "shell/windows/engine.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace chimewell::testing {

class FakeEngine;

class FakeView final : public win::WebView {
public:
    FakeView(FakeEngine& engine, HWND window, win::WebViewSettings settings, win::WebViewClient client);
    ~FakeView() override;

    void post_message(std::string const& text) override { posts.push_back(text); }
    void navigate(std::string const& url) override { try_navigate(url); }
    std::string uri() const override { return current_uri; }
    void fit() override { ++fits; }
    void focus() override { }
    void set_background(uint8_t r, uint8_t g, uint8_t b, uint8_t a) override { background = { r, g, b, a }; }
    void run_script(std::string const& function_body, std::function<void(bool resolved)> done) override;

    // The page's side.
    void page_posts(std::string const& text) { client.on_message(text); }
    win::WebResponse page_requests(std::string const& uri) { return client.on_request({ uri, "GET" }); }
    // Sets the content mark on its root element: the scripts that wait for it resolve.
    void page_marks_content()
    {
        settle_scripts(
            [](Script const& script) { return script.body.find("data-content-painted") != std::string::npos; }, true);
    }
    // Its document goes away (a reload, a crashed process): every waiting script fails.
    void page_goes_away()
    {
        settle_scripts([](Script const&) { return true; }, false);
    }
    bool try_navigate(std::string const& url)
    {
        if (!client.allow_navigation(url))
            return false;
        current_uri = url;
        if (client.on_committed)
            client.on_committed(url);
        return true;
    }

    FakeEngine& engine;
    HWND window;
    win::WebViewSettings settings;
    win::WebViewClient client;
    std::string current_uri;
    std::vector<std::string> posts;
    std::vector<uint8_t> background;
    int fits { 0 };
    struct Script {
        std::string body;
        std::function<void(bool)> done;
    };
    // Scripts that wait for the page.
    std::vector<Script> scripts;

private:
    template<typename Which>
    void settle_scripts(Which which, bool resolved)
    {
        std::vector<Script> settled;
        std::erase_if(scripts, [&](Script& script) {
            if (!which(script))
                return false;
            settled.push_back(std::move(script));
            return true;
        });
        for (auto& script : settled)
            script.done(resolved);
    }
};

class FakeEngine final : public win::WebEngine {
public:
    Result<std::unique_ptr<win::WebView>> create_view(
        HWND window, win::WebViewSettings settings, win::WebViewClient client) override
    {
        auto view = std::make_unique<FakeView>(*this, window, std::move(settings), std::move(client));
        view->try_navigate(view->settings.url);
        views.push_back(view.get());
        return std::unique_ptr<win::WebView>(std::move(view));
    }
    std::string version() const override { return "fake"; }

    FakeView* view_of(HWND window) const
    {
        for (auto* view : views) {
            if (view->window == window)
                return view;
        }
        return nullptr;
    }

    std::vector<FakeView*> views;
    // Off: a script resolves at once, as in a page that has drawn everything by the time it is asked.
    // On: it waits until the test plays the page.
    bool scripts_wait_for_the_page { false };
};

inline FakeView::FakeView(
    FakeEngine& owner, HWND handle, win::WebViewSettings view_settings, win::WebViewClient view_client)
    : engine(owner)
    , window(handle)
    , settings(std::move(view_settings))
    , client(std::move(view_client))
{
}

inline FakeView::~FakeView() { std::erase(engine.views, this); }

inline void FakeView::run_script(std::string const& function_body, std::function<void(bool resolved)> done)
{
    if (!engine.scripts_wait_for_the_page) {
        done(true);
        return;
    }
    scripts.push_back(Script { function_body, std::move(done) });
}

}
