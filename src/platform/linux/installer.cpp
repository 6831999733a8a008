#include "platform/installer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace chimewell {

namespace {

std::string system_error(std::string const& call, std::filesystem::path const& path, int code)
{
    return call + " " + path.string() + " failed: " + std::strerror(code);
}

// Closes the descriptor and removes the temporary file unless the install went through.
class TemporaryFile {
public:
    TemporaryFile(int fd, std::filesystem::path path)
        : m_fd(fd)
        , m_path(std::move(path))
    {
    }
    ~TemporaryFile()
    {
        close_fd();
        if (!m_kept)
            ::unlink(m_path.c_str());
    }
    int fd() const { return m_fd; }
    std::filesystem::path const& path() const { return m_path; }
    int close_fd()
    {
        int rc = 0;
        if (m_fd >= 0)
            rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }
    void keep() { m_kept = true; }

private:
    int m_fd;
    std::filesystem::path m_path;
    bool m_kept { false };
};

class FileInstaller final : public ProgramInstaller {
public:
    explicit FileInstaller(std::filesystem::path program)
        : m_program(std::move(program))
    {
    }

    std::string platform_key() const override
    {
#if defined(__x86_64__)
        return "linux-x86_64";
#elif defined(__aarch64__)
        return "linux-aarch64";
#else
        return "linux-unknown";
#endif
    }

    Result<void> install(std::span<uint8_t const> package) override
    {
        if (m_program.empty())
            return make_error("the program's file is not known");
        struct stat current { };
        if (::stat(m_program.c_str(), &current) != 0)
            return make_error(system_error("stat", m_program, errno));

        // Beside the program, so that the rename stays within one file system and is atomic.
        auto directory = m_program.parent_path();
        std::string pattern = (directory / ("." + m_program.filename().string() + ".update-XXXXXX")).string();
        int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            return make_error(system_error("mkstemp", pattern, errno));
        TemporaryFile temporary(fd, pattern);

        size_t written = 0;
        while (written < package.size()) {
            ssize_t n = ::write(fd, package.data() + written, package.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return make_error(system_error("write", temporary.path(), errno));
            written += size_t(n);
        }
        if (::fchmod(fd, current.st_mode & 07777) != 0)
            return make_error(system_error("fchmod", temporary.path(), errno));
        if (::fsync(fd) != 0)
            return make_error(system_error("fsync", temporary.path(), errno));
        if (temporary.close_fd() != 0)
            return make_error(system_error("close", temporary.path(), errno));
        if (::rename(temporary.path().c_str(), m_program.c_str()) != 0)
            return make_error(system_error("rename", m_program, errno));
        temporary.keep();

        // The rename itself is made durable by syncing the directory that holds it.
        int dir_fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd >= 0) {
            ::fsync(dir_fd);
            ::close(dir_fd);
        }
        return {};
    }

private:
    std::filesystem::path m_program;
};

}

Result<std::filesystem::path> running_program_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return make_error("readlink /proc/self/exe failed: " + error.message());
    // Once the file has been replaced, the link names the old, deleted file.
    std::string text = path.string();
    constexpr std::string_view deleted = " (deleted)";
    if (text.ends_with(deleted))
        text.resize(text.size() - deleted.size());
    return std::filesystem::path(text);
}

std::shared_ptr<ProgramInstaller> make_program_installer()
{
    auto path = running_program_path();
    return std::make_shared<FileInstaller>(path ? path.value() : std::filesystem::path {});
}

std::shared_ptr<ProgramInstaller> make_program_installer(std::filesystem::path program_file)
{
    return std::make_shared<FileInstaller>(std::move(program_file));
}

}
