// Fatal reports on Windows: an unhandled structured exception (access violation, illegal
// instruction, arithmetic fault, stack overflow and the like) and abort() write the report that the
// crash reporter sends at the next start. The signal line names the C runtime's nearest signal.
#include "platform/fatal_signal.h"

#include "platform/windows/owned_handle.h"
#include "platform/windows/wide_text.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace chimewell {

namespace {

struct ReportTarget {
    std::wstring path;
    std::wstring temp_path;
    std::string first_line;
};

std::mutex g_install_mutex;
bool g_installed = false;
LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;
void (*g_previous_abort)(int) = SIG_DFL;
std::atomic<ReportTarget*> g_target { nullptr };
// Targets are never freed: a failing thread may still read a replaced one.
std::vector<std::unique_ptr<ReportTarget>> g_all_targets;
std::atomic_flag g_reporting = ATOMIC_FLAG_INIT;

struct SignalName {
    int number;
    char const* name;
};

SignalName signal_for(DWORD exception_code)
{
    switch (exception_code) {
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
        return { SIGILL, "SIGILL" };
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
        return { SIGFPE, "SIGFPE" };
    case EXCEPTION_BREAKPOINT:
        return { 5, "SIGTRAP" };
    default:
        return { SIGSEGV, "SIGSEGV" };
    }
}

// Formatting into a fixed buffer: the heap may be what failed.
struct LineBuffer {
    char data[4096];
    size_t size = 0;

    void text(char const* value)
    {
        while (*value && size < sizeof data)
            data[size++] = *value++;
    }

    void number(unsigned long long value, unsigned base)
    {
        char digits[32];
        int count = 0;
        do {
            unsigned const digit = static_cast<unsigned>(value % base);
            digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
            value /= base;
        } while (value != 0);
        while (count > 0 && size < sizeof data)
            data[size++] = digits[--count];
    }
};

void write_report(ReportTarget const& target, SignalName signal, void* address)
{
    platform::windows::OwnedHandle file(CreateFileW(
        target.temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return;
    DWORD written = 0;
    WriteFile(file.get(), target.first_line.data(), static_cast<DWORD>(target.first_line.size()), &written, nullptr);
    LineBuffer lines;
    lines.text("\nsignal ");
    lines.number(static_cast<unsigned long long>(signal.number), 10);
    lines.text(" ");
    lines.text(signal.name);
    lines.text("\ntime ");
    lines.number(static_cast<unsigned long long>(std::time(nullptr)), 10);
    lines.text("\n");
    if (address) {
        lines.text("frame 0x");
        lines.number(reinterpret_cast<uintptr_t>(address), 16);
        lines.text("\n");
    }
    void* frames[62];
    USHORT const count = CaptureStackBackTrace(0, 62, frames, nullptr);
    for (USHORT i = 0; i < count; ++i) {
        lines.text("frame 0x");
        lines.number(reinterpret_cast<uintptr_t>(frames[i]), 16);
        lines.text("\n");
    }
    WriteFile(file.get(), lines.data, static_cast<DWORD>(lines.size), &written, nullptr);
    file.reset();
    MoveFileExW(target.temp_path.c_str(), target.path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void report_once(SignalName signal, void* address)
{
    ReportTarget const* target = g_target.load();
    if (target && !g_reporting.test_and_set())
        write_report(*target, signal, address);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers)
{
    auto const* record = pointers ? pointers->ExceptionRecord : nullptr;
    report_once(signal_for(record ? record->ExceptionCode : 0), record ? record->ExceptionAddress : nullptr);
    // The process then ends as it would have without the filter.
    return EXCEPTION_CONTINUE_SEARCH;
}

void on_abort(int)
{
    report_once({ SIGABRT, "SIGABRT" }, nullptr);
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

}

Result<std::string> state_directory()
{
    wchar_t const* base = _wgetenv(L"LOCALAPPDATA");
    if (!base || !base[0])
        return make_error("LOCALAPPDATA is not set");
    std::wstring const directory = std::wstring(base) + L"\\chimewell";
    if (!CreateDirectoryW(directory.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return make_error("CreateDirectoryW failed with code " + std::to_string(GetLastError()));
    return platform::windows::to_utf8(directory);
}

Result<void> install_fatal_signal_handler(std::string const& report_path, std::string const& first_line)
{
    std::lock_guard lock(g_install_mutex);
    if (first_line.find('\n') != std::string::npos)
        return make_error("the first line of a fatal report holds a line break");
    auto const wide_path = platform::windows::to_wide(report_path);
    g_all_targets.push_back(
        std::make_unique<ReportTarget>(ReportTarget { wide_path, wide_path + L".partial", first_line }));
    g_target.store(g_all_targets.back().get());
    if (g_installed)
        return {};
    g_previous_filter = SetUnhandledExceptionFilter(on_unhandled_exception);
    g_previous_abort = std::signal(SIGABRT, on_abort);
    g_installed = true;
    return {};
}

void uninstall_fatal_signal_handler()
{
    std::lock_guard lock(g_install_mutex);
    if (!g_installed)
        return;
    SetUnhandledExceptionFilter(g_previous_filter);
    std::signal(SIGABRT, g_previous_abort == SIG_ERR ? SIG_DFL : g_previous_abort);
    g_installed = false;
    g_target.store(nullptr);
}

}
