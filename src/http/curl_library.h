#pragma once
// The program's libcurl: opened through the port (platform/http_library.h) and started once.

#include "lib/result.h"
#include "platform/http_library.h"

namespace chimewell {

// The library by its file name (the shared object's soname on Linux; ignored where libcurl is linked
// in), every function found, and curl_global_init done; or why not.
Result<CurlLibrary> load_curl_library(char const* file_name);

// The program's libcurl (libcurl.so.4), loaded once, by the first caller; the same answer afterwards.
Result<CurlLibrary const*> curl_library();

}
