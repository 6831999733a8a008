#pragma once
// The first step of start-up: the crash-report client, when a crash-report address is built in.

#include "redaction/crash_reporter.h"

#include <optional>
#include <string_view>

namespace chimewell {

// Trims the built-in address; when it is non-empty and parses, starts the client with the release,
// the environment and the redaction hooks, writes "🛰️ Sentry enabled (direct)" and answers the
// client, which start-up keeps until it returns. Otherwise answers none and writes nothing.
std::optional<CrashReporter> start_crash_reporting();

// The same with a given address instead of the built-in one.
std::optional<CrashReporter> start_crash_reporting(std::string_view address);

}
