#include "platform/fatal_signal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace chimewell {

namespace {

constexpr int FATAL_SIGNALS[] { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS };
constexpr int MAX_FRAMES = 64;

// Everything the handler reads is prepared before it can run: no allocation or formatting of
// strings happens inside the handler.
struct ReportTarget {
    std::string path;
    std::string temp_path;
    std::string first_line;
};

std::mutex g_install_mutex;
bool g_installed = false;
struct sigaction g_previous[std::size(FATAL_SIGNALS)];
std::atomic<ReportTarget*> g_target { nullptr };
// Targets are never freed: a handler running on another thread may still read a replaced one.
std::vector<std::unique_ptr<ReportTarget>> g_all_targets;
std::atomic_flag g_reporting = ATOMIC_FLAG_INIT;
// An alternate stack for the installing thread, so that a stack overflow there can still be reported.
alignas(16) char g_alternate_stack[64 * 1024];

char const* signal_name(int signal_number)
{
    switch (signal_number) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGSYS:
        return "SIGSYS";
    default:
        return "UNKNOWN";
    }
}

void write_all(int fd, char const* data, size_t size)
{
    while (size > 0) {
        ssize_t const written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void write_text(int fd, char const* text) { write_all(fd, text, strlen(text)); }

void write_number(int fd, unsigned long long value, unsigned base)
{
    char digits[32];
    char* end = digits + sizeof digits;
    char* start = end;
    do {
        unsigned const digit = static_cast<unsigned>(value % base);
        *--start = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value != 0);
    write_all(fd, start, static_cast<size_t>(end - start));
}

void write_report(ReportTarget const& target, int signal_number)
{
    int const fd = open(target.temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    write_all(fd, target.first_line.data(), target.first_line.size());
    write_text(fd, "\nsignal ");
    write_number(fd, static_cast<unsigned long long>(signal_number), 10);
    write_text(fd, " ");
    write_text(fd, signal_name(signal_number));
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    write_text(fd, "\ntime ");
    write_number(fd, static_cast<unsigned long long>(now.tv_sec), 10);
    write_text(fd, "\n");
    void* frames[MAX_FRAMES];
    // backtrace was called once at install, so its unwinder is loaded and it no longer allocates.
    int const count = backtrace(frames, MAX_FRAMES);
    for (int i = 0; i < count; ++i) {
        write_text(fd, "frame 0x");
        write_number(fd, reinterpret_cast<uintptr_t>(frames[i]), 16);
        write_text(fd, "\n");
    }
    close(fd);
    rename(target.temp_path.c_str(), target.path.c_str());
}

void on_fatal_signal(int signal_number, siginfo_t*, void*)
{
    int const saved_errno = errno;
    ReportTarget const* target = g_target.load();
    // Only the first fatal signal is reported; a second thread failing meanwhile just ends the process.
    if (target && !g_reporting.test_and_set())
        write_report(*target, signal_number);
    // The default action ends the process as it would have ended without this handler: for a fault,
    // the instruction runs again on return; for a raised signal, the one raised here is delivered.
    struct sigaction default_action { };
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
    errno = saved_errno;
}

}

Result<std::string> state_directory()
{
    std::string base;
    if (char const* state_home = std::getenv("XDG_STATE_HOME"); state_home && state_home[0] == '/') {
        base = state_home;
    } else if (char const* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::string(home) + "/.local/state";
    } else {
        return make_error("neither XDG_STATE_HOME nor HOME is an absolute path");
    }
    std::string const directory = base + "/chimewell";
    // Creates each missing level; the program's own folder is private to the user.
    for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        std::string const level = directory.substr(0, slash);
        mode_t const mode = slash == std::string::npos ? 0700 : 0755;
        if (mkdir(level.c_str(), mode) != 0 && errno != EEXIST)
            return make_error("mkdir failed (" + level + ": " + std::strerror(errno) + ")");
        if (slash == std::string::npos)
            break;
    }
    return directory;
}

Result<void> install_fatal_signal_handler(std::string const& report_path, std::string const& first_line)
{
    std::lock_guard lock(g_install_mutex);
    if (first_line.find('\n') != std::string::npos)
        return make_error("the first line of a fatal report holds a line break");

    // Loads the unwinder now; its first use allocates, which a signal handler must not do.
    void* warm_up[1];
    backtrace(warm_up, 1);

    g_all_targets.push_back(
        std::make_unique<ReportTarget>(ReportTarget { report_path, report_path + ".partial", first_line }));
    g_target.store(g_all_targets.back().get());
    if (g_installed)
        return {};

    stack_t alternate {};
    alternate.ss_sp = g_alternate_stack;
    alternate.ss_size = sizeof g_alternate_stack;
    if (sigaltstack(&alternate, nullptr) != 0)
        return make_error(std::string("sigaltstack failed (") + std::strerror(errno) + ")");

    struct sigaction action { };
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(FATAL_SIGNALS); ++i) {
        if (sigaction(FATAL_SIGNALS[i], &action, &g_previous[i]) != 0) {
            int const error = errno;
            for (size_t j = 0; j < i; ++j)
                sigaction(FATAL_SIGNALS[j], &g_previous[j], nullptr);
            return make_error(std::string("sigaction failed (") + std::strerror(error) + ")");
        }
    }
    g_installed = true;
    return {};
}

void uninstall_fatal_signal_handler()
{
    std::lock_guard lock(g_install_mutex);
    if (!g_installed)
        return;
    for (size_t i = 0; i < std::size(FATAL_SIGNALS); ++i)
        sigaction(FATAL_SIGNALS[i], &g_previous[i], nullptr);
    g_installed = false;
    g_target.store(nullptr);
}

}
