#include "lib/crash_reporting.h"

#include "build_settings.h"
#include "lib/log.h"
#include "lib/product.h"
#include "platform/fatal_signal.h"
#include "redaction/redaction.h"

#include <string>

namespace chimewell {

namespace {

std::string_view trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\v\f";
    size_t const first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}

std::optional<CrashReporter> start_crash_reporting(std::string_view address)
{
    std::string_view const trimmed = trim(address);
    if (trimmed.empty())
        return std::nullopt;
    std::optional<Dsn> dsn = parse_dsn(trimmed);
    if (!dsn)
        return std::nullopt;

    CrashReporterOptions options;
    options.dsn = std::move(*dsn);
    options.release = std::string(RELEASE_TAG);
    options.environment = std::string(ENVIRONMENT);
    options.before_send = redact_event;
    options.before_breadcrumb = redact_breadcrumb;
    if (Result<std::string> state = platform::state_directory())
        options.fatal_report_directory = *state + "/crash-reports";
    else
        log::error_line("⚠️ Fatal crashes will not be reported: " + state.error_message());

    CrashReporter reporter = CrashReporter::start(std::move(options));
    log::line("🛰️ Sentry enabled (" + std::string(ENVIRONMENT) + ")");
    return reporter;
}

std::optional<CrashReporter> start_crash_reporting()
{
    return start_crash_reporting(build_settings::SENTRY_DSN);
}

}
