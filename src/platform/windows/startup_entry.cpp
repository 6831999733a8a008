// Launch at startup on Windows: the current user's Run value "Chimewell", and the StartupApproved
// entry of the same name that Windows writes when the user switches the item off in its own
// start-up settings.
#include "platform/startup_entry.h"

#include "lib/product.h"
#include "platform/windows/registry.h"
#include "platform/windows/system_error.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_ports.h"

namespace chimewell {

namespace {

using namespace platform::registry;
using platform::windows::system_error_text;
using platform::windows::to_utf8;
using platform::windows::to_wide;

constexpr std::string_view RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view APPROVED_KEY
    = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

Result<std::filesystem::path> module_path()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD const length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0)
            return make_error(system_error_text(GetLastError()));
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768)
            return make_error(system_error_text(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(buffer.size() * 2);
    }
}

class RunKeyEntry final : public StartupEntry {
public:
    explicit RunKeyEntry(Result<std::filesystem::path> program)
        : m_program(std::move(program))
    {
    }

    Reading read() override
    {
        Reading reading;
        if (auto run = open_subkey(HKEY_CURRENT_USER, RUN_KEY, KEY_READ); run) {
            KeyHolder key(*run);
            if (auto command = read_string_value(key.get(), PRODUCT_NAME); command)
                reading.command = std::move(*command);
        }
        if (auto approved = open_subkey(HKEY_CURRENT_USER, APPROVED_KEY, KEY_READ); approved) {
            KeyHolder key(*approved);
            // Any type: Windows writes binary data whose first byte's bit 0 means switched off.
            if (auto entry = read_raw_value(key.get(), PRODUCT_NAME); entry && !entry->bytes.empty())
                reading.disabled_by_user = (entry->bytes[0] & 1) != 0;
        }
        return reading;
    }

    Result<std::string> expected_command() override
    {
        return "\"" + to_utf8(TRY(m_program).native()) + "\" --autostart";
    }

    Result<void> write_command(std::string const& command) override
    {
        HKEY key = nullptr;
        LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, to_wide(RUN_KEY).c_str(), 0, nullptr,
            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS)
            return make_error(system_error_text(DWORD(status)));
        KeyHolder holder(key);
        auto const text = to_wide(command);
        auto const name = to_wide(PRODUCT_NAME);
        // UTF-16 with the terminating NUL counted in the length.
        status = RegSetValueExW(holder.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<BYTE const*>(text.c_str()),
            DWORD((text.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS)
            return make_error(system_error_text(DWORD(status)));
        return {};
    }

    Result<void> remove() override
    {
        auto run = open_subkey(HKEY_CURRENT_USER, RUN_KEY, KEY_SET_VALUE);
        if (!run) {
            if (run.error().code == ERROR_FILE_NOT_FOUND || run.error().code == ERROR_PATH_NOT_FOUND)
                return {};
            return make_error(system_error_text(DWORD(run.error().code)));
        }
        KeyHolder key(*run);
        LSTATUS const status = RegDeleteValueW(key.get(), to_wide(PRODUCT_NAME).c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            return make_error(system_error_text(DWORD(status)));
        return {};
    }

    void clear_user_disable() override
    {
        if (auto approved = open_subkey(HKEY_CURRENT_USER, APPROVED_KEY, KEY_SET_VALUE); approved) {
            KeyHolder key(*approved);
            (void)RegDeleteValueW(key.get(), to_wide(PRODUCT_NAME).c_str());
        }
    }

private:
    Result<std::filesystem::path> m_program;
};

}

std::shared_ptr<StartupEntry> make_startup_entry() { return std::make_shared<RunKeyEntry>(module_path()); }

std::shared_ptr<StartupEntry> make_startup_entry(std::filesystem::path program_file)
{
    return std::make_shared<RunKeyEntry>(std::move(program_file));
}

namespace platform::windows {
std::shared_ptr<StartupEntry> run_key_startup_entry(std::filesystem::path program_file)
{
    return make_startup_entry(std::move(program_file));
}
}

}
