#include "http/curl_library.h"

#include <string>

namespace chimewell {

namespace {

constexpr char CURL_FILE_NAME[] = "libcurl.so.4";

}

Result<CurlLibrary> load_curl_library(char const* file_name)
{
    auto curl = open_curl_library(file_name);
    if (!curl)
        return curl;
    if (auto code = curl->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return make_error(std::string("the HTTP library could not start: ") + curl->easy_strerror(code));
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
