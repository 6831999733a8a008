#pragma once
// The pure half of the sign-in redirect listener: reading one HTTP request, judging whether it is the
// redirect we wait for, and the replies sent back to the browser.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chimewell {

// The largest request buffer that may still take another read.
inline constexpr size_t REQUEST_BUFFER_LIMIT = 16383;
inline constexpr size_t REQUEST_READ_PIECE = 2048;

// Decodes one name or value of a query: "+" is a space and "%" with two hexadecimal characters is
// a byte (a "+" may stand first: "%+A" is the byte 10). Nothing when a "%" has no two readable
// characters after it or the result is not valid UTF-8.
std::optional<std::string> decode_query_component(std::string_view text);

struct QueryParameter {
    std::optional<std::string> name; // nothing when undecodable
    std::optional<std::string> value; // nothing when undecodable
};

// The pieces between "&" characters, in order, empty ones included.
std::vector<QueryParameter> parse_query(std::string_view query);

struct ParameterLookup {
    bool present { false };
    std::optional<std::string> value; // nothing when absent or undecodable
};

// The first parameter whose decoded name is `name`; a later one with the same name never counts.
ParameterLookup first_parameter(std::vector<QueryParameter> const& parameters, std::string_view name);

enum class RedirectReply { NotFound, WrongState, Connected, ReturnToApp };

struct RedirectVerdict {
    RedirectReply reply { RedirectReply::NotFound };
    // The raw query text; set for the replies that end the listener.
    std::optional<std::string> query;

    bool ends_listener() const { return reply == RedirectReply::Connected || reply == RedirectReply::ReturnToApp; }
};

// Judges the bytes read from one connection against the expected state.
RedirectVerdict judge_redirect_request(std::string_view request_bytes, std::string_view expected_state);

// The full HTTP response for a reply, byte for byte.
std::string redirect_response(RedirectReply reply);

}
