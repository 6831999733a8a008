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
    void parent_moved() override { }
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
    // Made ahead in a hidden window and moved into this one.
    bool adopted { false };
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

// A view made ahead: its blank page loads at once, or when the test says (spares_load_when_told).
class FakeSpare final : public win::SpareWebView {
public:
    FakeSpare(FakeEngine& engine, HWND parent, std::string scheme);
    ~FakeSpare() override;
    bool ready() const override { return loaded; }
    void page_loads() { loaded = true; }

    FakeEngine& engine;
    HWND parent;
    std::string scheme;
    bool loaded { false };
};

class FakeEngine final : public win::WebEngine {
public:
    Result<std::unique_ptr<win::WebView>> create_view(
        HWND window, win::WebViewSettings settings, win::WebViewClient client) override
    {
        made.push_back("view " + settings.url);
        return open(window, std::move(settings), std::move(client), false);
    }
    Result<std::unique_ptr<win::SpareWebView>> create_spare_view(HWND parent, std::string const& scheme) override
    {
        made.push_back("spare");
        auto spare = std::make_unique<FakeSpare>(*this, parent, scheme);
        spare->loaded = !spares_load_when_told;
        spares.push_back(spare.get());
        return std::unique_ptr<win::SpareWebView>(std::move(spare));
    }
    Result<std::unique_ptr<win::WebView>> adopt_view(std::unique_ptr<win::SpareWebView> spare, HWND window,
        win::WebViewSettings settings, win::WebViewClient client) override
    {
        if (!spare || !spare->ready())
            return make_error("the web view made ahead is not ready");
        // The spare's controller goes on as the window's view.
        spare.reset();
        return open(window, std::move(settings), std::move(client), true);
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
    // Views made ahead that no window has taken yet.
    std::vector<FakeSpare*> spares;
    // Every view made, in order: "view <its address>" for one made in its window, "spare" for one
    // made ahead. Adopting a spare makes none.
    std::vector<std::string> made;
    // Off: a script resolves at once, as in a page that has drawn everything by the time it is asked.
    // On: it waits until the test plays the page.
    bool scripts_wait_for_the_page { false };
    // Off: a spare's blank page has loaded by the time it is made. On: once the test says so.
    bool spares_load_when_told { false };

private:
    // The window's settings and handlers are there before its page loads.
    Result<std::unique_ptr<win::WebView>> open(
        HWND window, win::WebViewSettings settings, win::WebViewClient client, bool adopted)
    {
        auto view = std::make_unique<FakeView>(*this, window, std::move(settings), std::move(client));
        view->adopted = adopted;
        view->try_navigate(view->settings.url);
        views.push_back(view.get());
        return std::unique_ptr<win::WebView>(std::move(view));
    }
};

inline FakeSpare::FakeSpare(FakeEngine& owner, HWND parent_window, std::string view_scheme)
    : engine(owner)
    , parent(parent_window)
    , scheme(std::move(view_scheme))
{
}

inline FakeSpare::~FakeSpare() { std::erase(engine.spares, this); }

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
