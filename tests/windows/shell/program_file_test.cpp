// chimewell.exe as Windows meets it: the file's subsystem and resources, and where its log lines go
// when it is started from a console.
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_ports.h"
#include "windows/shell/shell_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

namespace chimewell::testing {
namespace {

using namespace std::chrono_literals;
using platform::windows::to_utf8;
using platform::windows::to_wide;

constexpr char CONSOLE_OUTPUT_VARIABLE[] = "CHIMEWELL_TEST_CONSOLE_OUTPUT";

std::filesystem::path program() { return program_folder() / L"chimewell.exe"; }

std::string file_text(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The subsystem field of a PE file's optional header.
std::optional<WORD> subsystem_of(std::string const& image)
{
    IMAGE_DOS_HEADER dos {};
    if (image.size() < sizeof dos)
        return std::nullopt;
    std::memcpy(&dos, image.data(), sizeof dos);
    IMAGE_NT_HEADERS64 headers {};
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0 || size_t(dos.e_lfanew) + sizeof headers > image.size())
        return std::nullopt;
    std::memcpy(&headers, image.data() + dos.e_lfanew, sizeof headers);
    if (headers.Signature != IMAGE_NT_SIGNATURE || headers.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return std::nullopt;
    return headers.OptionalHeader.Subsystem;
}

// The resource `name` of `type` as bytes; empty when there is none.
std::string resource_bytes(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    HRSRC found = FindResourceW(module, name, type);
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(module, found);
    auto const* data = loaded ? static_cast<char const*>(LockResource(loaded)) : nullptr;
    return data ? std::string(data, SizeofResource(module, found)) : std::string();
}

std::string version_string(std::vector<char>& info, char const* name)
{
    wchar_t* value = nullptr;
    UINT length = 0;
    auto const path = to_wide(std::string("\\StringFileInfo\\040904B0\\") + name);
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
        return "(none)";
    return to_utf8(std::wstring_view(value, length > 0 ? length - 1 : 0));
}

TEST(ProgramFile, IsAWindowsProgramWithItsIconVersionAndManifest)
{
    auto const file = program();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(subsystem_of(file_text(file)), WORD(IMAGE_SUBSYSTEM_WINDOWS_GUI))
        << "a console program gets a console window from Explorer and at sign-in";

    HMODULE module
        = LoadLibraryExW(file.wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(module);
    struct Release {
        HMODULE module;
        ~Release() { FreeLibrary(module); }
    } release { module };

    // The icon group that the windows' default icon is loaded from holds an image for every size that
    // Windows asks for at the usual display scales (title bar and taskbar 16 to 24, Alt+Tab 32 to 48,
    // Explorer up to 256): one scaled from another size looks blurred or loses its details.
    auto const group = resource_bytes(module, MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
    ASSERT_GE(group.size(), 6u);
    std::vector<int> sizes;
    // The group's directory: a 6-byte header, then one 14-byte entry per image (width 0 meaning 256).
    for (size_t entry = 6; entry + 14 <= group.size(); entry += 14) {
        auto const width = static_cast<unsigned char>(group[entry]);
        auto const height = static_cast<unsigned char>(group[entry + 1]);
        EXPECT_EQ(width, height) << "a square icon";
        EXPECT_EQ(static_cast<unsigned char>(group[entry + 6]), 32) << "with an alpha channel";
        sizes.push_back(width == 0 ? 256 : width);
    }
    std::vector<int> const standard { 16, 20, 24, 32, 40, 48, 64, 256 };
    EXPECT_EQ(sizes, standard);
    for (int size : standard) {
        SCOPED_TRACE(size);
        // The image the system picks for this size is the one drawn for it.
        int const chosen = LookupIconIdFromDirectoryEx(
            reinterpret_cast<BYTE*>(const_cast<char*>(group.data())), TRUE, size, size, LR_DEFAULTCOLOR);
        ASSERT_NE(chosen, 0);
        auto const image = resource_bytes(module, MAKEINTRESOURCEW(chosen), RT_ICON);
        ASSERT_GE(image.size(), 24u);
        int32_t drawn = 0;
        if (image.compare(0, 4, "\x89PNG") == 0) {
            // A PNG's width: big-endian, at byte 16.
            for (int i = 16; i < 20; ++i)
                drawn = drawn << 8 | static_cast<unsigned char>(image[i]);
        } else {
            // A bitmap's: its header's second field.
            std::memcpy(&drawn, image.data() + 4, sizeof drawn);
        }
        EXPECT_EQ(drawn, size) << "scaled from another size";
        auto icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, 0));
        ASSERT_TRUE(icon);
        auto pixels = platform::windows::icon_pixels(icon);
        DestroyIcon(icon);
        ASSERT_TRUE(pixels) << pixels.error_message();
        EXPECT_EQ(pixels->width, uint32_t(size));
        EXPECT_EQ(pixels->height, uint32_t(size));
        size_t opaque = 0;
        for (size_t i = 3; i < pixels->rgba.size(); i += 4)
            opaque += pixels->rgba[i] == 255;
        EXPECT_GT(opaque, 0u) << "the icon shows something";
        EXPECT_LT(opaque, pixels->rgba.size() / 4) << "around a transparent edge";
    }

    // Version information, from the project's version.
    DWORD ignored = 0;
    DWORD const size = GetFileVersionInfoSizeW(file.wstring().c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version information";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(file.wstring().c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_length) && fixed);
    auto const version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "."
        + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." + std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(version, CHIMEWELL_PROJECT_VERSION);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));
    EXPECT_EQ(version_string(info, "ProductName"), "Chimewell");
    EXPECT_EQ(version_string(info, "ProductVersion"), CHIMEWELL_PROJECT_VERSION);
    EXPECT_EQ(version_string(info, "FileVersion"), std::string(CHIMEWELL_PROJECT_VERSION) + ".0");
    EXPECT_EQ(version_string(info, "OriginalFilename"), "chimewell.exe");

    // The application manifest: the first one, as the loader reads it.
    auto const manifest = resource_bytes(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    struct Setting {
        char const* what;
        char const* pattern;
    };
    for (auto const& [what, pattern] :
        std::vector<Setting> {
            { "per-monitor DPI awareness v2",
                R"(<dpiAwareness\s+xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings"\s*>\s*PerMonitorV2\s*</dpiAwareness>)" },
            { "per-monitor DPI awareness before Windows 10 1703",
                R"(<dpiAware\s+xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings"\s*>\s*true/pm\s*</dpiAware>)" },
            { "common controls 6", R"(name="Microsoft.Windows.Common-Controls"\s+version="6\.0\.0\.0")" },
            { "Windows 10 and 11", R"(<supportedOS\s+Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}"\s*/>)" },
            { "the user's own rights", R"(<requestedExecutionLevel\s+level="asInvoker")" },
        }) {
        EXPECT_TRUE(std::regex_search(manifest, std::regex(pattern))) << what << " missing from\n" << manifest;
    }
}

// Starts chimewell.exe as Windows starts a GUI program from a console: without standard handles
// (Wine would pass the console's on), answers its missing-runtime question with No; true when it was
// asked and the program ended with 0.
bool start_and_decline(std::string& trouble)
{
    std::wstring command_line = L"\"" + program().wstring() + L"\"";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process {};
    if (!CreateProcessW(
            nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        trouble = "cannot start " + to_utf8(command_line);
        return false;
    }
    CloseHandle(process.hThread);
    struct Search {
        DWORD process;
        HWND dialog;
    } search { process.dwProcessId, nullptr };
    auto const deadline = std::chrono::steady_clock::now() + 90s;
    while (!search.dialog && WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT
        && std::chrono::steady_clock::now() < deadline) {
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* wanted = reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                wchar_t name[16] {};
                GetClassNameW(window, name, 16);
                if (owner == wanted->process && std::wstring_view(name) == L"#32770" && IsWindowVisible(window)) {
                    wanted->dialog = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
    }
    if (search.dialog)
        PostMessageW(search.dialog, WM_COMMAND, IDNO, 0);
    bool const ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    if (!ended)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    if (!search.dialog)
        trouble += "no question asked; ";
    if (!ended || code != 0)
        trouble += "ended " + (ended ? "with " + std::to_string(code) : std::string("never"));
    return search.dialog && ended && code == 0;
}

// Plays a console, such as the command prompt, that chimewell.exe is started from: started by the
// test below in a console of its own, it starts the program, answers its question and writes what
// its console then shows to the file the test names.
TEST(ProgramStart, ConsoleThatStartsTheProgram)
{
    auto const* output = std::getenv(CONSOLE_OUTPUT_VARIABLE);
    if (!output)
        GTEST_SKIP() << "runs as the console of LogLinesReachTheConsoleItIsStartedFrom";
    std::string trouble;
    bool const declined = start_and_decline(trouble);

    std::wstring shown;
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO buffer {};
    if (screen != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(screen, &buffer)) {
        for (SHORT row = 0; row <= buffer.dwCursorPosition.Y; ++row) {
            std::wstring line(size_t(buffer.dwSize.X), L' ');
            DWORD read = 0;
            ReadConsoleOutputCharacterW(screen, line.data(), DWORD(line.size()), COORD { 0, row }, &read);
            line.resize(read);
            while (!line.empty() && line.back() == L' ')
                line.pop_back();
            shown += line + L"\n";
        }
    } else {
        trouble += "; no console to read";
    }
    std::ofstream(output, std::ios::binary) << (declined ? "" : "trouble: " + trouble + "\n") << to_utf8(shown);
}

TEST(ProgramStart, LogLinesReachTheConsoleItIsStartedFrom)
{
    // A runtime registered for the user that is not there: the program writes why on standard error.
    std::wstring const client = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    std::wstring const version = L"120.0.2210.91";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, client.c_str(), L"pv", REG_SZ, version.c_str(),
                  static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
    struct Cleanup {
        std::wstring key;
        std::filesystem::path output;
        ~Cleanup()
        {
            RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
            std::error_code ignored;
            std::filesystem::remove(output, ignored);
        }
    } cleanup { client,
        std::filesystem::temp_directory_path()
            / ("chimewell-console-" + std::to_string(GetCurrentProcessId()) + ".txt") };

    SetEnvironmentVariableW(to_wide(CONSOLE_OUTPUT_VARIABLE).c_str(), cleanup.output.wstring().c_str());
    std::wstring command_line = L"\"" + (program_folder() / L"chimewell_windows_tests.exe").wstring()
        + L"\" --gtest_filter=ProgramStart.ConsoleThatStartsTheProgram";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    bool const started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
        nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(to_wide(CONSOLE_OUTPUT_VARIABLE).c_str(), nullptr);
    ASSERT_TRUE(started);
    CloseHandle(process.hThread);
    bool const ended = WaitForSingleObject(process.hProcess, 180000) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    ASSERT_TRUE(ended);

    auto const shown = file_text(cleanup.output);
    EXPECT_EQ(shown.find("trouble:"), std::string::npos) << shown;
    EXPECT_NE(shown.find("the WebView2 runtime is not installed"), std::string::npos) << "the console shows:\n"
                                                                                      << shown;
}

}
}
