#pragma once
// Scrubbing of everything the crash-report client sends: e-mail addresses, tokens, credentials in
// parameters, user-profile paths and the private parts of web addresses. The pages scrub their own
// error reports with the same rules (tests/fixtures/redaction_vectors.json holds cases both share).

#include "lib/json.h"

#include <array>
#include <string>
#include <string_view>

namespace chimewell {

inline constexpr std::string_view FILTERED = "[Filtered]";

// Hosts of the calendar and identity services. An address on one of them (or on a sub-domain) keeps
// only its bare root: their paths and queries carry calendar ids, e-mail addresses and codes.
inline constexpr std::array<std::string_view, 8> SERVICE_DOMAINS {
    "google.com",
    "googleapis.com",
    "microsoftonline.com",
    "microsoft.com",
    "live.com",
    "office.com",
    "office365.com",
    "outlook.com",
};

// The compiled patterns: the address finder, the address parser and the eleven rules. Built once, on
// first use, under a one-time guard; shared read-only afterwards.
struct RedactionRules;
RedactionRules const& redaction_rules();

// A scrubbed copy of `text`: each web address is cleaned, then the whole text passes the rules.
std::string redact(std::string_view text);

// `text` after the eleven rules in order, each replacing every non-overlapping match.
std::string apply_redaction_rules(std::string_view text);

// The before-breadcrumb hook: scrubs the message and empties the data. Never drops the breadcrumb.
Json redact_breadcrumb(Json breadcrumb);

// The before-send hook: scrubs messages, exception values and stack-trace paths, removes the server
// name, the request and the user, empties `extra` and scrubs tag values. Never drops the event.
Json redact_event(Json event);

// Scrubs `abs_path`, `filename` and `package` of every frame of a frame list, in place.
void redact_frames(Json& frames);

}
