#include "platform/windows/child_process.h"

namespace chimewell::platform::windows {

namespace {

// CreateProcessW may write into the command line, so it gets a copy of its own.
Result<OwnedHandle, SystemError> create_process(wchar_t const* application, std::wstring command_line)
{
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!CreateProcessW(
            application, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return SystemError { GetLastError() };
    OwnedHandle const thread(process.hThread);
    return OwnedHandle(process.hProcess);
}

}

std::optional<std::wstring> system_program(std::wstring_view file)
{
    wchar_t folder[MAX_PATH] {};
    UINT const length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::nullopt;
    std::wstring path(folder, length);
    if (path.back() != L'\\')
        path += L'\\';
    return path + std::wstring(file);
}

Result<OwnedHandle, SystemError> start_program(std::wstring const& program, std::wstring_view arguments)
{
    return create_process(program.c_str(), L"\"" + program + L"\" " + std::wstring(arguments));
}

Result<OwnedHandle, SystemError> start_command_line(std::wstring_view command_line)
{
    return create_process(nullptr, std::wstring(command_line));
}

}
