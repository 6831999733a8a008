#include "platform/installer.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace chimewell {

namespace {

std::string system_error(std::string const& call, std::filesystem::path const& path, int code)
{
    return call + " " + path.string() + " failed: " + std::strerror(code);
}

// The temporary file beside the program; closed and removed unless the install went through.
class TemporaryPackage final : public PackageFile {
public:
    TemporaryPackage(int fd, std::filesystem::path path)
        : m_fd(fd)
        , m_path(std::move(path))
    {
    }
    ~TemporaryPackage() override
    {
        close_fd();
        if (!m_kept)
            ::unlink(m_path.c_str());
    }

    Result<void> write(std::span<uint8_t const> bytes) override
    {
        size_t written = 0;
        while (written < bytes.size()) {
            ssize_t n = ::write(m_fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return make_error(system_error("write", m_path, errno));
            written += size_t(n);
        }
        return {};
    }

    Result<size_t> read(uint64_t offset, std::span<uint8_t> into) override
    {
        size_t done = 0;
        while (done < into.size()) {
            ssize_t n = ::pread(m_fd, into.data() + done, into.size() - done, off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return make_error(system_error("read", m_path, errno));
            if (n == 0)
                break;
            done += size_t(n);
        }
        return done;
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

    ExecutableFormat executable_format() const override
    {
#if defined(__x86_64__)
        return { ExecutableFormat::Kind::Elf, EM_X86_64 };
#elif defined(__aarch64__)
        return { ExecutableFormat::Kind::Elf, EM_AARCH64 };
#else
        return { ExecutableFormat::Kind::Elf, EM_NONE };
#endif
    }

    Result<std::unique_ptr<PackageFile>> create_package_file() override
    {
        if (m_program.empty())
            return make_error("the program's file is not known");
        // Beside the program, so that the rename stays within one file system and is atomic.
        std::string pattern
            = (m_program.parent_path() / ("." + m_program.filename().string() + ".update-XXXXXX")).string();
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return make_error(system_error("mkstemp", pattern, errno));
        return std::unique_ptr<PackageFile>(std::make_unique<TemporaryPackage>(fd, pattern));
    }

    Result<void> install(std::unique_ptr<PackageFile> package) override
    {
        auto* temporary = dynamic_cast<TemporaryPackage*>(package.get());
        if (!temporary)
            return make_error("the package was not made by this installer");
        struct stat current { };
        if (::stat(m_program.c_str(), &current) != 0)
            return make_error(system_error("stat", m_program, errno));

        if (::fchmod(temporary->fd(), current.st_mode & 07777) != 0)
            return make_error(system_error("fchmod", temporary->path(), errno));
        if (::fsync(temporary->fd()) != 0)
            return make_error(system_error("fsync", temporary->path(), errno));
        if (temporary->close_fd() != 0)
            return make_error(system_error("close", temporary->path(), errno));
        if (::rename(temporary->path().c_str(), m_program.c_str()) != 0)
            return make_error(system_error("rename", m_program, errno));
        temporary->keep();

        // The rename itself is made durable by syncing the directory that holds it.
        auto directory = m_program.parent_path();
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

std::shared_ptr<ProgramInstaller> make_installer()
{
    auto path = running_program_path();
    return std::make_shared<FileInstaller>(path ? path.value() : std::filesystem::path {});
}

std::shared_ptr<ProgramInstaller> make_installer(std::filesystem::path program_file)
{
    return std::make_shared<FileInstaller>(std::move(program_file));
}

// The rename replaces the running file directly here: nothing is left behind.
void remove_replaced_program(std::filesystem::path const&) { }

}
