#include "platform/startup_entry.h"

#include "lib/product.h"
#include "lib/utf8_text.h"
#include "platform/installer.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace chimewell {

namespace {

constexpr std::string_view GROUP = "[Desktop Entry]";
constexpr std::string_view ENV_PROGRAM = "/usr/bin/env";

std::string system_error(std::string const& call, std::filesystem::path const& path, int code)
{
    return call + " " + path.string() + " failed: " + std::strerror(code);
}

std::filesystem::path config_home()
{
    if (char const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    if (char const* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config";
    if (passwd const* user = ::getpwuid(::getuid()); user && user->pw_dir)
        return std::filesystem::path(user->pw_dir) / ".config";
    return "/.config";
}

std::string lower_product_name()
{
    std::string name(PRODUCT_NAME);
    for (auto& c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// The Exec key's quoting: inside double quotes, ", `, $ and \ take a backslash; a literal % is %%.
std::string quote_exec_argument(std::string const& argument)
{
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

// The desktop-entry string escapes, applied to every value on top of the Exec quoting.
std::string escape_value(std::string const& value)
{
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    if (!out.empty() && out.front() == ' ')
        out.replace(0, 1, "\\s");
    return out;
}

std::string unescape_value(std::string_view value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char next = value[++i];
        switch (next) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            out += next;
        }
    }
    return out;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The lines of a desktop file and where its [Desktop Entry] group lies.
struct DesktopFile {
    std::vector<std::string> lines;
    size_t group_begin { 0 }; // the header line
    size_t group_end { 0 }; // one past the group's last line
    bool has_group { false };

    static DesktopFile from_text(std::string const& text)
    {
        DesktopFile file;
        std::istringstream stream(text);
        std::string line;
        while (std::getline(stream, line))
            file.lines.push_back(line);
        for (size_t i = 0; i < file.lines.size(); ++i) {
            if (trim(file.lines[i]) == GROUP) {
                file.has_group = true;
                file.group_begin = i;
                file.group_end = i + 1;
                while (file.group_end < file.lines.size() && !trim(file.lines[file.group_end]).starts_with("["))
                    ++file.group_end;
                break;
            }
        }
        return file;
    }

    std::string text() const
    {
        std::string out;
        for (auto const& line : lines)
            out += line + "\n";
        return out;
    }

    // The index of the key's line within the group.
    std::optional<size_t> find(std::string_view key) const
    {
        if (!has_group)
            return std::nullopt;
        for (size_t i = group_begin + 1; i < group_end; ++i) {
            std::string_view line = lines[i];
            auto equals = line.find('=');
            if (equals != std::string_view::npos && trim(line.substr(0, equals)) == key)
                return i;
        }
        return std::nullopt;
    }

    std::optional<std::string> value(std::string_view key) const
    {
        auto index = find(key);
        if (!index)
            return std::nullopt;
        std::string_view line = lines[*index];
        return unescape_value(trim(line.substr(line.find('=') + 1)));
    }

    // Sets the key's value in place, or adds it at the end of the group.
    void set(std::string_view key, std::string const& raw_value)
    {
        std::string line = std::string(key) + "=" + raw_value;
        if (auto index = find(key)) {
            lines[*index] = line;
            return;
        }
        lines.insert(lines.begin() + std::ptrdiff_t(group_end), line);
        ++group_end;
    }
};

bool is_true(std::optional<std::string> const& value) { return value && (*value == "true" || *value == "1"); }
bool is_false(std::optional<std::string> const& value) { return value && (*value == "false" || *value == "0"); }

class XdgAutostartEntry final : public StartupEntry {
public:
    explicit XdgAutostartEntry(Result<std::filesystem::path> program)
        : m_program(std::move(program))
    {
    }

    Reading read() override
    {
        Reading reading;
        auto file = load();
        if (!file || !file->has_group)
            return reading;
        reading.command = file->value("Exec");
        reading.disabled_by_user = is_true(file->value("Hidden")) || is_false(file->value("X-GNOME-Autostart-enabled"))
            || is_false(file->value("X-MATE-Autostart-enabled"));
        return reading;
    }

    Result<std::string> expected_command() override
    {
        // Paths on Linux are bytes; the desktop file is UTF-8, so bytes that are not become U+FFFD.
        auto path = decode_utf8_lossy(TRY(m_program).string());
        if (path.find('%') == std::string::npos)
            return quote_exec_argument(path) + " --autostart";
        // Launchers look the program up before expanding "%%" (GLib then refuses to load the
        // entry, systemd's generator finds no such binary), so such a path cannot come first:
        // env starts it, and receives it with "%%" already turned back into "%".
        // env would take a first argument holding "=" for a variable to set.
        if (path.find('=') != std::string::npos)
            return make_error("the program's path " + path + " holds both % and =, which a startup entry cannot start");
        return std::string(ENV_PROGRAM) + " " + quote_exec_argument(path) + " --autostart";
    }

    Result<void> write_command(std::string const& command) override
    {
        auto file = load();
        if (!file || !file->has_group) {
            // No entry, or one that is not a desktop entry at all: start afresh.
            file = DesktopFile::from_text(std::string(GROUP) + "\nType=Application\nName=" + std::string(PRODUCT_NAME)
                + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
        }
        file->set("Exec", escape_value(command));
        // Desktops skip an entry whose TryExec names no program, so one left behind by a removed
        // install (a package purged, a build folder deleted) no longer tries to start it at every
        // login. It is the program's own path even where Exec goes through env, and a plain string
        // value: only the general escapes apply, not the Exec quoting.
        if (m_program)
            file->set("TryExec", escape_value(decode_utf8_lossy(m_program->string())));
        return store(*file);
    }

    Result<void> remove() override
    {
        auto path = entry_path();
        if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
            return make_error(system_error("unlink", path, errno));
        return {};
    }

    void clear_user_disable() override
    {
        auto file = load();
        if (!file || !file->has_group)
            return;
        bool changed = false;
        if (file->find("Hidden") && !is_false(file->value("Hidden"))) {
            file->set("Hidden", "false");
            changed = true;
        }
        for (auto key : { "X-GNOME-Autostart-enabled", "X-MATE-Autostart-enabled" }) {
            if (is_false(file->value(key))) {
                file->set(key, "true");
                changed = true;
            }
        }
        if (changed)
            (void)store(*file);
    }

private:
    static std::filesystem::path entry_path()
    {
        return config_home() / "autostart" / (lower_product_name() + ".desktop");
    }

    static std::optional<DesktopFile> load()
    {
        std::ifstream in(entry_path(), std::ios::binary);
        if (!in)
            return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad())
            return std::nullopt;
        return DesktopFile::from_text(text.str());
    }

    // The file an entry's content lives in: the entry itself, or where it links to when the user
    // keeps it elsewhere (a dotfiles folder), so that a rewrite keeps the link.
    static std::filesystem::path content_path()
    {
        auto path = entry_path();
        std::error_code error;
        for (int hops = 0; hops < 40 && std::filesystem::is_symlink(path, error); ++hops) {
            auto target = std::filesystem::read_symlink(path, error);
            if (error)
                break;
            path = target.is_absolute() ? target : path.parent_path() / target;
        }
        return path;
    }

    // Written to a temporary file and renamed, so a reader never sees half an entry.
    static Result<void> store(DesktopFile const& file)
    {
        auto path = content_path();
        auto directory = path.parent_path();
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (error)
            return make_error("mkdir " + directory.string() + " failed: " + error.message());

        std::string pattern = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return make_error(system_error("mkstemp", pattern, errno));
        std::string text = file.text();
        size_t written = 0;
        int failure = 0;
        while (written < text.size() && !failure) {
            ssize_t n = ::write(fd, text.data() + written, text.size() - written);
            if (n < 0 && errno != EINTR)
                failure = errno;
            else if (n > 0)
                written += size_t(n);
        }
        if (!failure && ::fchmod(fd, 0644) != 0)
            failure = errno;
        if (::close(fd) != 0 && !failure)
            failure = errno;
        if (failure) {
            ::unlink(pattern.c_str());
            return make_error(system_error("write", pattern, failure));
        }
        if (::rename(pattern.c_str(), path.c_str()) != 0) {
            int code = errno;
            ::unlink(pattern.c_str());
            return make_error(system_error("rename", path, code));
        }
        return {};
    }

    Result<std::filesystem::path> m_program;
};

}

std::shared_ptr<StartupEntry> make_startup_entry()
{
    return std::make_shared<XdgAutostartEntry>(running_program_path());
}

std::shared_ptr<StartupEntry> make_startup_entry(std::filesystem::path program_file)
{
    return std::make_shared<XdgAutostartEntry>(std::move(program_file));
}

}
