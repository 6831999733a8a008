#pragma once
// The release manifest: a JSON object with `version`, `notes`, `pub_date` and `platforms`, where
// `platforms` maps a platform key ("linux-x86_64", "windows-x86_64") to the package's `url` and its
// minisign `signature`.

#include "lib/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace chimewell {

// One release as the manifest describes it for this platform.
struct UpdateRecord {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
};

Result<UpdateRecord> parse_release_manifest(std::string_view body, std::string_view platform_key);

}
