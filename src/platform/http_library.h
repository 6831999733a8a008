#pragma once
// Port: libcurl, reached through a table of its functions, and the options this system's transfers
// need. On Linux the library is loaded at the first exchange rather than with the program: it brings
// its TLS, SSH and LDAP libraries along (about 4 MiB of the process), and the first request usually
// comes a minute after start (the update check) or later (a sign-in, a token refresh), or never where
// neither is used. Once loaded it stays. The Windows build links libcurl in.
//
// The HTTP client (src/http) is this port's one user; its adapters go into the core with it, as the
// wall clock's go into the foundation.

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
// in), every function found; or why not ("the HTTP library <file> could not be loaded: <reason>",
// "the HTTP library <file> lacks <functions>"). Nothing of the library has run yet.
Result<CurlLibrary> open_curl_library(char const* file_name);

// Sets on a new transfer what this system needs beyond the client's own options. Linux: connections
// are opened close-on-exec (libcurl opens them inheritable; each would reach every program started
// while a request runs: the web processes, the user's browser for a link). Windows (Schannel): a
// network that blocks the revocation servers must not make every request fail; a certificate that is
// known to be revoked still fails.
void set_system_transfer_options(CurlLibrary const& curl, CURL* transfer);

}
