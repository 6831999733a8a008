#include "updater/manifest.h"

#include "lib/json.h"

namespace chimewell {

namespace {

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
    if (it == object.end() || !it->is_string() || it->get_ref<std::string const&>().empty())
        return make_error("the release manifest has no `" + std::string(key) + "`" + std::string(where));
    return it->get<std::string>();
}

}

Result<UpdateRecord> parse_release_manifest(std::string_view body, std::string_view platform_key)
{
    Json manifest = Json::parse(body, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return make_error("the release manifest is not a JSON object");

    UpdateRecord record;
    auto version = required_text(manifest, "version", "");
    if (!version)
        return version.error();
    record.version = std::move(version.value());

    auto notes = optional_text(manifest, "notes");
    if (!notes)
        return notes.error();
    record.notes = std::move(notes.value());
    auto pub_date = optional_text(manifest, "pub_date");
    if (!pub_date)
        return pub_date.error();
    record.pub_date = std::move(pub_date.value());

    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object())
        return make_error("the release manifest has no `platforms`");
    auto entry = platforms->find(std::string(platform_key));
    if (entry == platforms->end() || !entry->is_object())
        return make_error("the release manifest has no package for " + std::string(platform_key));

    std::string where = " for " + std::string(platform_key);
    auto url = required_text(*entry, "url", where);
    if (!url)
        return url.error();
    auto signature = required_text(*entry, "signature", where);
    if (!signature)
        return signature.error();
    record.url = std::move(url.value());
    record.signature = std::move(signature.value());
    return record;
}

}
