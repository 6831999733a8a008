// The shell's facilities beside windows: the single instance, link opening and the missing runtime.
#include "lib/fatal.h"
#include "lib/log.h"
#include "platform/windows/wide_text.h"
#include "shell/windows/win_shell.h"

#include <filesystem>

namespace chimewell::win {

namespace {

constexpr int HANDOVER_ATTEMPTS = 50;
constexpr DWORD HANDOVER_PAUSE_MS = 100;
constexpr UINT HANDOVER_TIMEOUT_MS = 5000;

[[noreturn]] void end_second_instance(int code)
{
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(code));
}

}

void WinShell::claim_single_instance()
{
    auto const name = platform::windows::to_wide(context().config.identifier);
    // Local\: one instance per signed-in session.
    platform::windows::OwnedHandle mutex(CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str()));
    bool const first = mutex && GetLastError() != ERROR_ALREADY_EXISTS;
    m_instance_mutex = std::move(mutex);
    if (first)
        return;

    std::error_code error;
    Json handover { { "args", m_options.argv },
        { "cwd", platform::windows::to_utf8(std::filesystem::current_path(error).wstring()) } };
    auto const text = handover.dump(-1, ' ', false, Json::error_handler_t::replace);
    COPYDATASTRUCT data {};
    data.dwData = HANDOVER_MAGIC;
    data.cbData = static_cast<DWORD>(text.size());
    data.lpData = const_cast<char*>(text.data());
    // The running instance may still be building its message window: try for a few seconds.
    for (int attempt = 0; attempt < HANDOVER_ATTEMPTS; ++attempt) {
        HWND running = nullptr;
        while ((running = FindWindowExW(HWND_MESSAGE, running, nullptr, name.c_str()))) {
            if (running == m_message_window)
                continue;
            // The running instance shows its panel: only the foreground's owner may hand it the
            // foreground, and the start from Explorer or a shortcut made this process that owner.
            DWORD running_process = 0;
            if (GetWindowThreadProcessId(running, &running_process) && running_process != 0)
                AllowSetForegroundWindow(running_process);
            DWORD_PTR answer = 0;
            if (SendMessageTimeoutW(running, WM_COPYDATA, reinterpret_cast<WPARAM>(m_message_window),
                    reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, HANDOVER_TIMEOUT_MS, &answer)
                && answer == TRUE)
                end_second_instance(0);
        }
        Sleep(HANDOVER_PAUSE_MS);
    }
    log::error_line("⚠️ Could not reach the running instance of " + context().config.product_name);
    end_second_instance(1);
}

void WinShell::view_failed(std::string const& reason, bool runtime_missing)
{
    // Every window's view fails alike: the first tells.
    if (std::exchange(m_view_failed, true))
        return;
    if (runtime_missing) {
        // The registry named a runtime that is not there: the same question as at start-up, and
        // the program ends as it does there.
        log::error_line("⚠️ " + reason);
        if (m_options.offer_web_runtime)
            m_options.offer_web_runtime();
        exit(0);
        return;
    }
    log::error_line("error while building Chimewell: " + reason);
    exit(FATAL_EXIT_CODE);
}

}
