#pragma once
// A web engine that renders nothing: it records what the shell asked of each view and lets a test
// play the page (post a text, request an address, try a navigation).

#include "shell/windows/engine.h"

#include <algorithm>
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

    // The page's side.
    void page_posts(std::string const& text) { client.on_message(text); }
    win::WebResponse page_requests(std::string const& uri) { return client.on_request({ uri, "GET" }); }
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

}
