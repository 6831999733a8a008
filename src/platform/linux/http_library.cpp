#include "platform/http_library.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <string>

namespace chimewell {

namespace {

template<typename Function>
bool find(void* library, char const* name, Function& function, std::string& missing)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function)
        missing += missing.empty() ? name : std::string(", ") + name;
    return function != nullptr;
}

curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address)
{
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}

Result<CurlLibrary> open_curl_library(char const* file_name)
{
    void* library = ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        char const* reason = ::dlerror();
        return make_error(std::string("the HTTP library ") + file_name
            + " could not be loaded: " + (reason ? reason : "unknown reason"));
    }
    CurlLibrary curl {};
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
    return curl;
}

void set_system_transfer_options(CurlLibrary const& curl, CURL* transfer)
{
    curl.easy_setopt(transfer, CURLOPT_OPENSOCKETFUNCTION, open_socket);
}

}
