#pragma once
// libcurl, reached through a table of its functions. On Linux the library is loaded at the first
// exchange rather than with the program: it brings its TLS, SSH and LDAP libraries along (about
// 4 MiB of the process), and the first request usually comes a minute after start (the update
// check) or later (a sign-in, a token refresh), or never where neither is used. Once loaded it stays.

#include "lib/result.h"

#include <curl/curl.h>

namespace chimewell {

struct CurlLibrary {
    decltype(&curl_global_init) global_init;
    decltype(&curl_version_info) version_info;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_url) url;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_free) free;
};

// The library by its file name (the shared object's soname on Linux; ignored where libcurl is linked
// in), every function found, and curl_global_init done; or why not.
Result<CurlLibrary> load_curl_library(char const* file_name);

// The program's libcurl (libcurl.so.4), loaded once, by the first caller; the same answer afterwards.
Result<CurlLibrary const*> curl_library();

}
