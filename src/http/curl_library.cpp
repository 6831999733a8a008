#include "http/curl_library.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace chimewell {

namespace {

constexpr char CURL_FILE_NAME[] = "libcurl.so.4";

#ifndef _WIN32
template<typename Function>
bool find(void* library, char const* name, Function& function, std::string& missing)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function)
        missing += missing.empty() ? name : std::string(", ") + name;
    return function != nullptr;
}
#endif

}

Result<CurlLibrary> load_curl_library([[maybe_unused]] char const* file_name)
{
    CurlLibrary curl {};
#ifdef _WIN32
    // The Windows build links libcurl in.
    curl = { curl_global_init, curl_version_info, curl_easy_init, curl_easy_setopt, curl_easy_perform,
        curl_easy_getinfo, curl_easy_strerror, curl_easy_cleanup, curl_slist_append, curl_slist_free_all, curl_url,
        curl_url_set, curl_url_get, curl_url_cleanup, curl_free };
#else
    void* library = ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        char const* reason = ::dlerror();
        return make_error(std::string("the HTTP library ") + file_name
            + " could not be loaded: " + (reason ? reason : "unknown reason"));
    }
    std::string missing;
    find(library, "curl_global_init", curl.global_init, missing);
    find(library, "curl_version_info", curl.version_info, missing);
    find(library, "curl_easy_init", curl.easy_init, missing);
    find(library, "curl_easy_setopt", curl.easy_setopt, missing);
    find(library, "curl_easy_perform", curl.easy_perform, missing);
    find(library, "curl_easy_getinfo", curl.easy_getinfo, missing);
    find(library, "curl_easy_strerror", curl.easy_strerror, missing);
    find(library, "curl_easy_cleanup", curl.easy_cleanup, missing);
    find(library, "curl_slist_append", curl.slist_append, missing);
    find(library, "curl_slist_free_all", curl.slist_free_all, missing);
    find(library, "curl_url", curl.url, missing);
    find(library, "curl_url_set", curl.url_set, missing);
    find(library, "curl_url_get", curl.url_get, missing);
    find(library, "curl_url_cleanup", curl.url_cleanup, missing);
    find(library, "curl_free", curl.free, missing);
    if (!missing.empty()) {
        ::dlclose(library);
        return make_error(std::string("the HTTP library ") + file_name + " lacks " + missing);
    }
#endif
    if (auto code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return make_error(std::string("the HTTP library could not start: ") + curl.easy_strerror(code));
    return curl;
}

Result<CurlLibrary const*> curl_library()
{
    // Loaded under the static's own lock, so two first exchanges on two threads load it once.
    static Result<CurlLibrary> const library = load_curl_library(CURL_FILE_NAME);
    if (!library)
        return library.error();
    return &*library;
}

}
