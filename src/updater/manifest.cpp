/*
 * Turns the release manifest's JSON text into an UpdateRecord for one platform key. The top-level
 * version, notes and pub_date are read first. The platforms object's entry for the key then
 * supplies url and signature. The first problem found is returned as an error that names the
 * field.
 */
#include "updater/manifest.h"

#include "lib/json.h"

namespace chimewell {

namespace {

// An absent or null field becomes an empty optional rather than an error. Any other non-string
// value is rejected.
Result<std::optional<std::string>> optional_text(Json const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::optional<std::string> {};
    if (!it->is_string())
        return make_error(std::string("the release manifest's `") + key + "` is not text");
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(Json const& object, char const* key, std::string_view where)
{
    auto it = object.find(key);
    // Absent, non-string and empty values all give the same error. `where` adds the platform to
    // the message, e.g. " for linux-x86_64".
    if (it == object.end() || !it->is_string() || it->get_ref<std::string const&>().empty())
        return make_error("the release manifest has no `" + std::string(key) + "`" + std::string(where));
    return it->get<std::string>();
}

}

Result<UpdateRecord> parse_release_manifest(std::string_view body, std::string_view platform_key)
{
    auto parsed = parse_outside_json(body);
    if (!parsed)
        return make_error("the release manifest is " + parsed.error_message());
    Json const& manifest = parsed.value();
    if (!manifest.is_object())
        return make_error("the release manifest is not a JSON object");

    UpdateRecord record;
    record.version = TRY(required_text(manifest, "version", ""));

    record.notes = TRY(optional_text(manifest, "notes"));
    record.pub_date = TRY(optional_text(manifest, "pub_date"));

    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object())
        return make_error("the release manifest has no `platforms`");
    // Only the exact platform key is looked up, and other platforms' entries are never inspected.
    auto entry = platforms->find(std::string(platform_key));
    if (entry == platforms->end() || !entry->is_object())
        return make_error("the release manifest has no package for " + std::string(platform_key));

    std::string where = " for " + std::string(platform_key);
    record.url = TRY(required_text(*entry, "url", where));
    record.signature = TRY(required_text(*entry, "signature", where));
    return record;
}

}
