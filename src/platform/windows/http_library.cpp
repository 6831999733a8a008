#include "platform/http_library.h"

namespace chimewell {

Result<CurlLibrary> open_curl_library(char const*)
{
    return CurlLibrary { curl_global_init, curl_version_info, curl_easy_init, curl_easy_setopt, curl_easy_perform,
        curl_easy_getinfo, curl_easy_strerror, curl_easy_cleanup, curl_slist_append, curl_slist_free_all, curl_url,
        curl_url_set, curl_url_get, curl_url_cleanup, curl_free };
}

void set_system_transfer_options(CurlLibrary const& curl, CURL* transfer)
{
    curl.easy_setopt(transfer, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

}
