#include "platform/linux/package_installer.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace chimewell {

namespace {

std::string system_error(std::string const& call, std::filesystem::path const& path, int code)
{
    return call + " " + path.string() + " failed: " + std::strerror(code);
}

// The names a package may have beside the program: "." + the program's name + ".update-" + a suffix.
std::string package_name_prefix(std::filesystem::path const& program)
{
    return "." + program.filename().string() + ".update-";
}

// The package being downloaded, beside the program. Where the file system allows it the file has no
// name until the install links it into place, so a process that ends mid-download leaves nothing;
// elsewhere it is named from the start and the next start removes it (`remove_replaced_program`).
// Either way it is locked for as long as it is open, which tells a live download from a left one.
class TemporaryPackage final : public PackageFile {
public:
    // `path` is empty for an unnamed file in `directory`.
    TemporaryPackage(int fd, std::filesystem::path path, std::filesystem::path directory)
        : m_fd(fd)
        , m_path(std::move(path))
        , m_directory(std::move(directory))
    {
    }
    ~TemporaryPackage() override
    {
        close_fd();
        if (!m_kept && !m_path.empty())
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
                return make_error(system_error("write", where(), errno));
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
                return make_error(system_error("read", where(), errno));
            if (n == 0)
                break;
            done += size_t(n);
        }
        return done;
    }

    int fd() const { return m_fd; }
    // Empty while the file has no name.
    std::filesystem::path const& path() const { return m_path; }
    void set_path(std::filesystem::path path) { m_path = std::move(path); }
    // For messages: the file's name, or the folder of an unnamed one.
    std::filesystem::path const& where() const { return m_path.empty() ? m_directory : m_path; }
    int close_fd()
    {
        int rc = 0;
        if (m_fd >= 0)
            rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }
    void keep() { m_kept = true; }
    // The name is no longer this file's (another start removed it, or holds it to remove it): it
    // is left to whoever has it now.
    void forget_name() { m_path.clear(); }

private:
    int m_fd;
    std::filesystem::path m_path;
    std::filesystem::path m_directory;
    bool m_kept { false };
};

// Whether packages may be unnamed files, where the file system has them.
enum class PackageNaming { UnnamedWherePossible, NamedFromTheStart };

class FileInstaller final : public Installer {
public:
    FileInstaller(std::filesystem::path program, PackageNaming naming, platform::linux::BeforePackageLock before_lock)
        : m_program(std::move(program))
        , m_naming(naming)
        , m_before_lock(std::move(before_lock))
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
        auto directory = m_program.parent_path();
        if (m_naming == PackageNaming::UnnamedWherePossible) {
            int fd = ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd >= 0) {
                auto package = std::make_unique<TemporaryPackage>(fd, std::filesystem::path(), directory);
                // Nobody else can reach a file without a name, so only the system can refuse.
                if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
                    return make_error(system_error("flock", directory, errno));
                return std::unique_ptr<PackageFile>(std::move(package));
            }
            // A file system without unnamed files.
        }
        return create_named_package(directory);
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
            return make_error(system_error("fchmod", temporary->where(), errno));
        if (::fsync(temporary->fd()) != 0)
            return make_error(system_error("fsync", temporary->where(), errno));
        if (temporary->path().empty())
            TRY(link_beside_program(*temporary));
        // Still open, so still locked: a start running now leaves the named package alone.
        if (::rename(temporary->path().c_str(), m_program.c_str()) != 0)
            return make_error(system_error("rename", m_program, errno));
        temporary->keep();
        temporary->close_fd(); // its data is on disk already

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
    // Gives the unnamed package a name beside the program, for the rename over it: a name that is
    // free, taken without replacing anything.
    Result<void> link_beside_program(TemporaryPackage& package) const
    {
        auto const source = "/proc/self/fd/" + std::to_string(package.fd());
        auto const stem = m_program.parent_path() / (package_name_prefix(m_program) + std::to_string(::getpid()) + "-");
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto name = stem.string() + std::to_string(attempt);
            if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                package.set_path(name);
                return {};
            }
            if (errno != EEXIST)
                return make_error(system_error("linkat", name, errno));
        }
        return make_error("no free name for the package beside " + m_program.string());
    }

    // A package named from the start. Until it is locked another start's clean-up
    // (`remove_replaced_program`) takes it for one left behind, and may remove the name or hold the
    // lock to do so; the download would then go into a file with no name, and the install's rename
    // would fail. So the name is kept only when the lock is ours and the name still names the file
    // we have open; otherwise it is left to the clean-up, and a fresh name is tried.
    Result<std::unique_ptr<PackageFile>> create_named_package(std::filesystem::path const& directory) const
    {
        for (int attempt = 0; attempt < platform::linux::NAMED_PACKAGE_ATTEMPTS; ++attempt) {
            auto pattern = (directory / (package_name_prefix(m_program) + "XXXXXX")).string();
            int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (fd < 0)
                return make_error(system_error("mkstemp", pattern, errno));
            auto package = std::make_unique<TemporaryPackage>(fd, pattern, directory);
            if (m_before_lock)
                m_before_lock(pattern);
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK)
                    return make_error(system_error("flock", pattern, errno));
                package->forget_name(); // the clean-up holds it and removes it
                continue;
            }
            struct stat opened { };
            if (::fstat(fd, &opened) != 0)
                return make_error(system_error("fstat", pattern, errno));
            // lstat: a link put in the name's place is not our file either.
            struct stat named { };
            if (::lstat(pattern.c_str(), &named) != 0) {
                if (errno != ENOENT)
                    return make_error(system_error("stat", pattern, errno));
            } else if (named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
                return std::unique_ptr<PackageFile>(std::move(package));
            }
            package->forget_name(); // gone, or another file's now
        }
        return make_error("no package file beside " + m_program.string()
            + " stayed in place: " + std::to_string(platform::linux::NAMED_PACKAGE_ATTEMPTS)
            + " were removed by another start of the program before they were locked");
    }

    std::filesystem::path m_program;
    PackageNaming m_naming;
    platform::linux::BeforePackageLock m_before_lock;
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

std::shared_ptr<Installer> make_installer()
{
    auto path = running_program_path();
    return make_installer(path ? path.value() : std::filesystem::path {});
}

std::shared_ptr<Installer> make_installer(std::filesystem::path program_file)
{
    return std::make_shared<FileInstaller>(
        std::move(program_file), PackageNaming::UnnamedWherePossible, platform::linux::BeforePackageLock());
}

namespace platform::linux {

std::shared_ptr<Installer> named_package_installer(std::filesystem::path program_file, BeforePackageLock before_lock)
{
    return std::make_shared<FileInstaller>(
        std::move(program_file), PackageNaming::NamedFromTheStart, std::move(before_lock));
}

}

// The rename replaces the running file directly, so nothing of it is left; what can be left is a
// named package whose download or install ended with the process. A package that another running
// instance holds open (and locked) stays.
void remove_replaced_program(std::filesystem::path const& program_file)
{
    auto directory = program_file.parent_path();
    if (directory.empty())
        directory = ".";
    auto const prefix = package_name_prefix(program_file);
    DIR* listing = ::opendir(directory.c_str());
    if (!listing)
        return;
    while (dirent* entry = ::readdir(listing)) {
        std::string_view name(entry->d_name);
        if (!name.starts_with(prefix) || name.size() == prefix.size())
            continue;
        int fd = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info { };
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(::dirfd(listing), entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(listing);
}

}
