#include "platform/linux/os_release.h"

#include <fstream>
#include <map>
#include <sstream>

namespace chimewell::platform::linux {

namespace {

// A value as shell-like quoting writes it: KEY="a \"b\"", KEY='a', KEY=a.
std::string unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        char quote = value.front();
        value = value.substr(1, value.size() - 2);
        if (quote == '\'')
            return std::string(value);
    }
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

}

std::optional<std::string> os_release_name_from_text(std::string_view text)
{
    std::map<std::string, std::string, std::less<>> fields;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = text.substr(start, end - start);
        start = end + 1;
        auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos)
            continue;
        fields[std::string(line.substr(0, equals))] = unquote(line.substr(equals + 1));
    }
    auto field = [&](std::string_view key) -> std::string {
        auto found = fields.find(key);
        return found == fields.end() ? std::string() : found->second;
    };
    if (auto pretty = field("PRETTY_NAME"); !pretty.empty())
        return pretty;
    auto name = field("NAME");
    if (name.empty())
        return std::nullopt;
    auto version = field("VERSION");
    return version.empty() ? name : name + " " + version;
}

std::optional<std::string> os_release_name(std::filesystem::path const& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return os_release_name_from_text(text.str());
}

}
