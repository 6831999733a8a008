#include "app/crash_reporting.h"

#include "build_settings.h"
#include "lib/log.h"
#include "lib/product.h"
#include "lib/text.h"
#include "platform/fatal_signal.h"
#include "redaction/redaction.h"

#include <string>

namespace chimewell {

std::optional<CrashReporter> start_crash_reporting(std::string_view address)
{
    std::string_view const trimmed = trim_whitespace(address);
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
    options.fatal_signal = { install_fatal_signal_handler, uninstall_fatal_signal_handler };
    if (Result<std::string> state = state_directory())
        options.fatal_report_directory = *state + "/crash-reports";
    else
        log::error_line("⚠️ Fatal crashes will not be reported: " + state.error_message());

    CrashReporter reporter = CrashReporter::start(std::move(options));
    log::line("🛰️ Sentry enabled (" + std::string(ENVIRONMENT) + ")");
    return reporter;
}

std::optional<CrashReporter> start_crash_reporting() { return start_crash_reporting(build_settings::SENTRY_DSN); }

}
