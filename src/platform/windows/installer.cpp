// Updates on Windows: the package is an installer to be started in passive mode. No installer
// format is settled for this build yet, so installing refuses with a clear error and leaves the
// program as it is.
#include "platform/installer.h"

#include "platform/windows/registry.h"

#include <windows.h>

#include <utility>

namespace chimewell {

namespace {

class WindowsInstaller final : public ProgramInstaller {
public:
    explicit WindowsInstaller(std::filesystem::path program_file)
        : m_program_file(std::move(program_file))
    {
    }

    std::string platform_key() const override { return "windows-x86_64"; }

    Result<void> install(std::span<uint8_t const>) override
    {
        return make_error("installing updates is not supported by this Windows build");
    }

private:
    std::filesystem::path m_program_file;
};

}

Result<std::filesystem::path> running_program_path()
{
    // Long paths need more than MAX_PATH: grow until the whole name fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD const length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return make_error("GetModuleFileNameW failed with code " + std::to_string(GetLastError()));
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
    return make_error("the program's path is too long");
}

std::shared_ptr<ProgramInstaller> make_program_installer()
{
    auto path = running_program_path();
    return std::make_shared<WindowsInstaller>(path ? *path : std::filesystem::path());
}

std::shared_ptr<ProgramInstaller> make_program_installer(std::filesystem::path program_file)
{
    return std::make_shared<WindowsInstaller>(std::move(program_file));
}

}
