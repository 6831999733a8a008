#include "redaction/redaction.h"

#include "lib/log.h"
#include "lib/verify.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <memory>
#include <mutex>
#include <optional>
#include <pcre2.h>
#include <vector>

namespace chimewell {

namespace {

// Patterns work on bytes, not on UTF-8: the texts come from anywhere (paths, server replies, crash
// details) and need not be valid UTF-8, and every rule looks at ASCII apart from white space, whose
// UTF-8 forms the patterns spell out.
class Pattern {
public:
    explicit Pattern(std::string_view source)
    {
        int error_code = 0;
        PCRE2_SIZE error_offset = 0;
        m_code = pcre2_compile(
            reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), 0, &error_code, &error_offset, nullptr);
        if (!m_code) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(error_code, message, sizeof message);
            // The patterns are constants of this file, so this is a build defect, never bad input.
            log::error_line("literal pattern does not compile: " + std::string(source) + ": "
                + reinterpret_cast<char const*>(message));
            VERIFY_NOT_REACHED();
        }
        // JIT is an optimisation only; the interpreter gives the same answers when it is unavailable.
        pcre2_jit_compile(m_code, PCRE2_JIT_COMPLETE);
    }
    ~Pattern() { pcre2_code_free(m_code); }
    Pattern(Pattern const&) = delete;
    Pattern& operator=(Pattern const&) = delete;

    pcre2_code* code() const { return m_code; }

private:
    pcre2_code* m_code { nullptr };
};

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

MatchData match_data_for(Pattern const& pattern)
{
    return MatchData(pcre2_match_data_create_from_pattern(pattern.code(), nullptr));
}

PCRE2_SPTR subject(std::string_view text)
{
    // An empty view may carry a null pointer; PCRE2 wants a valid one even for length 0.
    return reinterpret_cast<PCRE2_SPTR>(text.data() ? text.data() : "");
}

enum class Match { Found, None, Failed };

// A search that the engine gives up on (a resource limit on a pathological text) is Failed, never
// None: the caller then withholds the whole text instead of letting it through unscrubbed.
Match match_at(Pattern const& pattern, std::string_view text, size_t offset, pcre2_match_data* data)
{
    int const rc = pcre2_match(pattern.code(), subject(text), text.size(), offset, 0, data, nullptr);
    if (rc >= 0)
        return Match::Found;
    return rc == PCRE2_ERROR_NOMATCH ? Match::None : Match::Failed;
}

struct Rule {
    char const* pattern;
    char const* replacement;
};

// White space is Unicode's (the White_Space property), not only ASCII's: a credential after a
// no-break or ideographic space is still a credential. The patterns work on bytes, so the
// characters beyond ASCII are spelt as their UTF-8 sequences, and "anything but white space" is a
// byte at which no such sequence starts.
#define WHITE_SPACE R"((?:\s|\xC2[\x85\xA0]|\xE1\x9A\x80|\xE2\x80[\x80-\x8A\xA8\xA9\xAF]|\xE2\x81\x9F|\xE3\x80\x80))"
#define NEITHER_WHITE_SPACE_NOR(bytes) "(?:(?!" WHITE_SPACE ")[^" bytes "])"

constexpr Rule RULES[] {
    { R"((?i)[a-z0-9._%+\-]+(?:@|%40)[a-z0-9.\-]+\.[a-z]{2,})", "[Filtered]" },
    { R"((?i)\b[a-f0-9]{8}-[a-f0-9]{8}-[a-f0-9]{8}-[a-f0-9]{8}\b)", "[Filtered]" },
    { R"((?i)\bya29\.[a-z0-9_\-.]+)", "[Filtered]" },
    { R"((?i)\b1//[a-z0-9_\-]+)", "[Filtered]" },
    { R"((?i)\bbearer)" WHITE_SPACE R"(+[a-z0-9_\-.~+/=]+)", "Bearer [Filtered]" },
    { R"((?i)\beyJ[a-z0-9_\-]+\.[a-z0-9_\-]+\.[a-z0-9_\-]*)", "[Filtered]" },
    { R"((?i)\bM\.C\d+_[a-z0-9_\-.!*$]+)", "[Filtered]" },
    { R"((?i)\b0\.A[a-z0-9_\-.]{20,})", "[Filtered]" },
    { R"((?i)\b(access_token|refresh_token|id_token|token|client_secret|code|key)=)" NEITHER_WHITE_SPACE_NOR(
          R"(&"',)") "+",
        "${1}=[Filtered]" },
    { R"((?i)\b([a-z]:[\\/]+users[\\/]+)[^\\/"'\r\n]+)", "${1}[Filtered]" },
    { "/Users/" NEITHER_WHITE_SPACE_NOR(R"(/"')") "+", "/Users/[Filtered]" },
};

constexpr char const* URL_FINDER = R"((?i)[a-z][a-z0-9+.\-]*://)" NEITHER_WHITE_SPACE_NOR(R"("'<>()\[\]{})") "+";
constexpr char const* URL_PARSER = R"(^([A-Za-z][A-Za-z0-9+.\-]*)://(?:[^@/?#]*@)?([^/?#:]*)(?::(\d+))?([^?#]*))";

struct CompiledRule {
    explicit CompiledRule(Rule rule)
        : pattern(rule.pattern)
        , replacement(rule.replacement)
    {
    }
    Pattern pattern;
    std::string_view replacement;
};

std::string to_ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool is_listed_host(std::string_view host)
{
    std::string const lower = to_ascii_lower(host);
    std::string_view const view(lower);
    for (std::string_view domain : SERVICE_DOMAINS) {
        if (view == domain)
            return true;
        if (view.size() > domain.size() && view.ends_with(domain) && view[view.size() - domain.size() - 1] == '.')
            return true;
    }
    return false;
}

bool names_a_listed_domain(std::string_view text)
{
    std::string const lower = to_ascii_lower(text);
    for (std::string_view domain : SERVICE_DOMAINS) {
        if (lower.find(domain) != std::string::npos)
            return true;
    }
    return false;
}

std::string_view group(pcre2_match_data* data, std::string_view text, int index)
{
    PCRE2_SIZE const* ovector = pcre2_get_ovector_pointer(data);
    if (ovector[2 * index] == PCRE2_UNSET)
        return {};
    return text.substr(ovector[2 * index], ovector[2 * index + 1] - ovector[2 * index]);
}

bool group_matched(pcre2_match_data* data, int index)
{
    return pcre2_get_ovector_pointer(data)[2 * index] != PCRE2_UNSET;
}

}

struct RedactionRules {
    // Thirteen patterns, compiled in this order.
    Pattern url_finder { URL_FINDER };
    Pattern url_parser { URL_PARSER };
    std::vector<std::unique_ptr<CompiledRule>> rules = [] {
        std::vector<std::unique_ptr<CompiledRule>> compiled;
        for (Rule const& rule : RULES)
            compiled.push_back(std::make_unique<CompiledRule>(rule));
        return compiled;
    }();
};

RedactionRules const& redaction_rules()
{
    // A function-local static is built under the language's own one-time guard: concurrent first
    // callers wait for the one build.
    static RedactionRules const rules;
    return rules;
}

namespace {

// Replaces every match of `rule` in `text`; false when the engine gave up. The match data holds the
// first match already, so the common case (no match) costs one search and no copy.
bool substitute_all(CompiledRule const& rule, std::string& text, pcre2_match_data* data)
{
    std::string out;
    PCRE2_SIZE out_size = text.size() + 64;
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.resize(out_size);
        int const rc = pcre2_substitute(rule.pattern.code(), subject(text), text.size(), 0,
            PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_MATCHED | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, data, nullptr,
            reinterpret_cast<PCRE2_SPTR>(rule.replacement.data()), rule.replacement.size(),
            reinterpret_cast<PCRE2_UCHAR*>(out.data()), &out_size);
        if (rc >= 0) {
            out.resize(out_size);
            text = std::move(out);
            return true;
        }
        if (rc != PCRE2_ERROR_NOMEMORY)
            return false;
        // out_size now holds the length needed.
    }
    return false;
}

// Cleans one address found by the finder, without its trailing punctuation.
std::string clean_address(RedactionRules const& rules, std::string_view address, pcre2_match_data* parser_data)
{
    Match const parsed = match_at(rules.url_parser, address, 0, parser_data);
    if (parsed == Match::Failed)
        return std::string(FILTERED);
    if (parsed == Match::None || group(parser_data, address, 2).empty()) {
        if (names_a_listed_domain(address))
            return std::string(FILTERED);
        return apply_redaction_rules(address.substr(0, address.find_first_of("?#")));
    }
    std::string_view const scheme = group(parser_data, address, 1);
    std::string_view const host = group(parser_data, address, 2);
    std::string_view const path = group(parser_data, address, 4);
    std::string base;
    base.reserve(address.size());
    base.append(scheme).append("://").append(host);
    if (group_matched(parser_data, 3))
        base.append(":").append(group(parser_data, address, 3));
    if (is_listed_host(host)) {
        if (path.empty() || path == "/")
            return base.append(path);
        return base.append("/").append(FILTERED);
    }
    return apply_redaction_rules(base.append(path));
}

}

namespace {

// The rules over `text` in place; false when the engine gave up on it.
bool apply_rules(RedactionRules const& rules, std::string& text)
{
    for (auto const& rule : rules.rules) {
        MatchData data = match_data_for(rule->pattern);
        switch (match_at(rule->pattern, text, 0, data.get())) {
        case Match::None:
            break;
        case Match::Found:
            if (!substitute_all(*rule, text, data.get()))
                return false;
            break;
        case Match::Failed:
            return false;
        }
    }
    return true;
}

}

std::string apply_redaction_rules(std::string_view text)
{
    std::string result(text);
    if (!apply_rules(redaction_rules(), result))
        return std::string(FILTERED);
    return result;
}

std::string redact(std::string_view text)
{
    RedactionRules const& rules = redaction_rules();
    MatchData finder_data = match_data_for(rules.url_finder);
    Match found = match_at(rules.url_finder, text, 0, finder_data.get());
    if (found == Match::Failed)
        return std::string(FILTERED);
    if (found == Match::None)
        return apply_redaction_rules(text);

    MatchData parser_data = match_data_for(rules.url_parser);
    std::string rebuilt;
    rebuilt.reserve(text.size());
    size_t copied_up_to = 0;
    for (;;) {
        PCRE2_SIZE const* ovector = pcre2_get_ovector_pointer(finder_data.get());
        size_t const start = ovector[0];
        size_t const end = ovector[1];
        rebuilt.append(text.substr(copied_up_to, start - copied_up_to));

        std::string_view const address_text = text.substr(start, end - start);
        size_t const kept = address_text.find_last_not_of(".,;:");
        size_t const address_length = kept == std::string_view::npos ? 0 : kept + 1;
        rebuilt.append(clean_address(rules, address_text.substr(0, address_length), parser_data.get()));
        rebuilt.append(address_text.substr(address_length));

        copied_up_to = end;
        // The finder needs at least "x://" and one more character, so a match is never empty.
        if (end >= text.size())
            break;
        found = match_at(rules.url_finder, text, end, finder_data.get());
        if (found == Match::Failed)
            return std::string(FILTERED);
        if (found == Match::None)
            break;
    }
    rebuilt.append(text.substr(copied_up_to));
    if (!apply_rules(rules, rebuilt))
        return std::string(FILTERED);
    return rebuilt;
}

namespace {

void redact_string_field(Json& object, char const* key)
{
    auto it = object.find(key);
    if (it != object.end() && it->is_string())
        *it = redact(it->get_ref<std::string const&>());
}

// A list in the event as records hold it, or inside {"values": [...]} as the service's wire form does.
Json* list_of(Json& event, char const* key)
{
    auto it = event.find(key);
    if (it == event.end())
        return nullptr;
    if (it->is_array())
        return &*it;
    if (it->is_object()) {
        auto values = it->find("values");
        if (values != it->end() && values->is_array())
            return &*values;
    }
    return nullptr;
}

void redact_stacktrace_of(Json& holder)
{
    if (!holder.is_object())
        return;
    auto stacktrace = holder.find("stacktrace");
    if (stacktrace == holder.end() || !stacktrace->is_object())
        return;
    auto frames = stacktrace->find("frames");
    if (frames != stacktrace->end())
        redact_frames(*frames);
}

void redact_log_message(Json& entry)
{
    if (!entry.is_object())
        return;
    redact_string_field(entry, "message");
    redact_string_field(entry, "formatted");
    if (entry.contains("params"))
        entry["params"] = Json::array();
}

void empty_map(Json& object, char const* key)
{
    auto it = object.find(key);
    if (it != object.end())
        *it = Json::object();
}

}

Json redact_breadcrumb(Json breadcrumb)
{
    if (!breadcrumb.is_object())
        return breadcrumb;
    redact_string_field(breadcrumb, "message");
    empty_map(breadcrumb, "data");
    return breadcrumb;
}

void redact_frames(Json& frames)
{
    if (!frames.is_array())
        return;
    for (Json& frame : frames) {
        if (!frame.is_object())
            continue;
        redact_string_field(frame, "abs_path");
        redact_string_field(frame, "filename");
        redact_string_field(frame, "package");
    }
}

Json redact_event(Json event)
{
    if (!event.is_object())
        return event;

    // The service also takes `message` as a record like `logentry`; both forms are scrubbed.
    if (auto message = event.find("message"); message != event.end()) {
        if (message->is_string())
            *message = redact(message->get_ref<std::string const&>());
        else
            redact_log_message(*message);
    }
    if (auto logentry = event.find("logentry"); logentry != event.end())
        redact_log_message(*logentry);

    if (Json* exceptions = list_of(event, "exception")) {
        for (Json& exception : *exceptions) {
            if (!exception.is_object())
                continue;
            redact_string_field(exception, "value");
            redact_stacktrace_of(exception);
        }
    }
    redact_stacktrace_of(event);
    if (Json* threads = list_of(event, "threads")) {
        for (Json& thread : *threads)
            redact_stacktrace_of(thread);
    }
    if (Json* breadcrumbs = list_of(event, "breadcrumbs")) {
        for (Json& breadcrumb : *breadcrumbs)
            breadcrumb = redact_breadcrumb(std::move(breadcrumb));
    }

    event.erase("server_name");
    event.erase("request");
    event.erase("user");
    empty_map(event, "extra");

    if (auto tags = event.find("tags"); tags != event.end()) {
        if (tags->is_object()) {
            for (auto& tag : tags->items()) {
                Json& value = tag.value();
                if (value.is_string())
                    value = redact(value.get_ref<std::string const&>());
            }
        } else if (tags->is_array()) {
            // The wire form also allows a list of [name, value] pairs.
            for (Json& pair : *tags) {
                if (pair.is_array() && pair.size() == 2 && pair[1].is_string())
                    pair[1] = redact(pair[1].get_ref<std::string const&>());
            }
        }
    }
    return event;
}

}
