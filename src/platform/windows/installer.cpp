// Updates on Windows: the package is the program file, as on Linux. It is downloaded beside the
// running program; a running executable cannot be replaced or deleted but it can be renamed, so the
// running file steps aside to "<name>.old" and the package takes its name. The next start removes
// the old file, and any package that a download ended with its process left behind.
#include "platform/installer.h"

#include "platform/windows/owned_handle.h"

#include <windows.h>
#include <algorithm>
#include <string>
#include <utility>

namespace chimewell {

namespace {

// Builds the message from the call's name, the path it worked on and the Win32 error code, for
// example "MoveFileExW C:\app\chimewell.exe failed with code 5".
std::string system_error(char const* call, std::filesystem::path const& path, DWORD code)
{
    return std::string(call) + " " + path.string() + " failed with code " + std::to_string(code);
}

// A downloaded package in a file beside the program. Writes append at the size written so far, and
// reads go to any offset. Unless install calls keep, the destructor closes the handle and deletes
// the file, so a failed or abandoned download leaves nothing behind.
class TemporaryPackage final : public PackageFile {
public:
    TemporaryPackage(platform::windows::OwnedHandle handle, std::filesystem::path path)
        : m_handle(std::move(handle))
        , m_path(std::move(path))
    {
    }
    ~TemporaryPackage() override
    {
        // The handle is closed first because the file was opened without FILE_SHARE_DELETE, and a
        // delete while it is open would fail.
        m_handle.reset();
        if (!m_kept)
            DeleteFileW(m_path.c_str());
    }

    // Both directions say where they work, so a read never moves where the next write goes.
    Result<void> write(std::span<uint8_t const> bytes) override
    {
        size_t done = 0;
        while (done < bytes.size()) {
            OVERLAPPED at {};
            // The 64-bit position is split into two halves: a size of 0x1'0000'0010 gives Offset
            // 0x10 and OffsetHigh 1.
            at.Offset = DWORD(m_size);
            at.OffsetHigh = DWORD(m_size >> 32);
            // Each call moves at most 1 MiB, so the byte count always fits a DWORD however large
            // the span is.
            DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 1u << 20));
            DWORD written = 0;
            if (!WriteFile(m_handle.get(), bytes.data() + done, chunk, &written, &at))
                return make_error(system_error("WriteFile", m_path, GetLastError()));
            done += written;
            m_size += written;
        }
        return {};
    }

    Result<size_t> read(uint64_t offset, std::span<uint8_t> into) override
    {
        size_t done = 0;
        while (done < into.size()) {
            OVERLAPPED at {};
            // The position is split the same way as in write, at offset + done, so each chunk
            // lands right after the previous one.
            at.Offset = DWORD(offset + done);
            at.OffsetHigh = DWORD((offset + done) >> 32);
            DWORD chunk = DWORD(std::min<size_t>(into.size() - done, 1u << 20));
            DWORD got = 0;
            if (!ReadFile(m_handle.get(), into.data() + done, chunk, &got, &at)) {
                DWORD code = GetLastError();
                // Reading past the end ends the loop without an error, so a count shorter than the
                // span means the file ended.
                if (code == ERROR_HANDLE_EOF)
                    break;
                return make_error(system_error("ReadFile", m_path, code));
            }
            if (got == 0)
                break;
            done += got;
        }
        return done;
    }

    // Flushes the data to disk, then closes the handle so that install can rename the file.
    Result<void> finish()
    {
        if (!FlushFileBuffers(m_handle.get()))
            return make_error(system_error("FlushFileBuffers", m_path, GetLastError()));
        m_handle.reset();
        return {};
    }
    std::filesystem::path const& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    platform::windows::OwnedHandle m_handle;
    std::filesystem::path m_path;
    uint64_t m_size { 0 };
    bool m_kept { false };
};

// Gives the prefix shared by new packages and by cleanup: "chimewell.exe" gives
// ".chimewell.exe.update-".
std::wstring package_name_prefix(std::filesystem::path const& program)
{
    return L"." + program.filename().wstring() + L".update-";
}

// Attempt 0 gives "chimewell.exe.old" and attempt 2 gives "chimewell.exe.old-2", both in the
// program's folder.
std::filesystem::path replaced_name(std::filesystem::path const& program, int attempt)
{
    auto name = program.filename().wstring() + L".old";
    if (attempt > 0)
        name += L"-" + std::to_wstring(attempt);
    return program.parent_path() / name;
}

class WindowsInstaller final : public Installer {
public:
    explicit WindowsInstaller(std::filesystem::path program_file)
        : m_program(std::move(program_file))
    {
    }

    std::string platform_key() const override { return "windows-x86_64"; }

    ExecutableFormat executable_format() const override
    {
        return { ExecutableFormat::Kind::Pe, IMAGE_FILE_MACHINE_AMD64 };
    }

    Result<std::unique_ptr<PackageFile>> create_package_file() override
    {
        // The path is empty when make_installer could not learn where the running program is.
        if (m_program.empty())
            return make_error("the program's file is not known");
        DWORD const process = GetCurrentProcessId();
        // Names carry the process id and the attempt, for example ".chimewell.exe.update-4242-0".
        // CREATE_NEW fails rather than overwrite, so a taken name moves on to the next attempt.
        // Any other error stops at once, and after 100 taken names the call gives up.
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto path = m_program.parent_path()
                / (package_name_prefix(m_program) + std::to_wstring(process) + L"-" + std::to_wstring(attempt));
            // With FILE_SHARE_READ only, no other process can write or delete the package while
            // this handle is open.
            platform::windows::OwnedHandle handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (handle)
                return std::unique_ptr<PackageFile>(std::make_unique<TemporaryPackage>(std::move(handle), path));
            DWORD code = GetLastError();
            if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
                return make_error(system_error("CreateFileW", path, code));
        }
        return make_error("no free name for the package beside " + m_program.string());
    }

    Result<void> install(std::unique_ptr<PackageFile> package) override
    {
        // Only a package made by create_package_file can be installed, because its path is needed
        // for the rename.
        auto* temporary = dynamic_cast<TemporaryPackage*>(package.get());
        if (!temporary)
            return make_error("the package was not made by this installer");
        // The program file must still exist before the package is closed. If it does not, the
        // package is destroyed on return, which deletes it.
        if (GetFileAttributesW(m_program.c_str()) == INVALID_FILE_ATTRIBUTES)
            return make_error(system_error("GetFileAttributesW", m_program, GetLastError()));
        TRY(temporary->finish());

        // An old file that is still there (its program may even still run) keeps its name; the
        // running one takes the next free one.
        std::filesystem::path old;
        DWORD code = ERROR_SUCCESS;
        // Tries names 0 to 9. Each leftover candidate is deleted first; one still held open cannot
        // be deleted or replaced, so the rename fails and the next name is tried. The loop stops
        // at the first rename that succeeds.
        for (int attempt = 0; attempt < 10 && old.empty(); ++attempt) {
            auto candidate = replaced_name(m_program, attempt);
            DeleteFileW(candidate.c_str());
            if (MoveFileExW(m_program.c_str(), candidate.c_str(), MOVEFILE_WRITE_THROUGH))
                old = candidate;
            else
                code = GetLastError();
        }
        if (old.empty())
            return make_error(system_error("MoveFileExW", m_program, code));

        // If the package cannot take the program's name, the old file is moved back so that the
        // program keeps its name. The package is then deleted when it is destroyed.
        if (!MoveFileExW(temporary->path().c_str(), m_program.c_str(), MOVEFILE_WRITE_THROUGH)) {
            code = GetLastError();
            MoveFileExW(old.c_str(), m_program.c_str(), MOVEFILE_WRITE_THROUGH);
            return make_error(system_error("MoveFileExW", temporary->path(), code));
        }
        // Marks the package as kept, so its destructor does not delete what is now the program
        // file.
        temporary->keep();
        return {};
    }

private:
    std::filesystem::path m_program;
};

}

// GetModuleFileNameW truncates a name that does not fit and then returns the buffer's size. A
// length equal to the size therefore means try again with a doubled buffer: 260, 520, up to 33280
// characters over 8 attempts.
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

std::shared_ptr<Installer> make_installer()
{
    auto path = running_program_path();
    // On failure the installer gets an empty path, and create_package_file then refuses to make a
    // package.
    return std::make_shared<WindowsInstaller>(path ? *path : std::filesystem::path());
}

std::shared_ptr<Installer> make_installer(std::filesystem::path program_file)
{
    return std::make_shared<WindowsInstaller>(std::move(program_file));
}

void remove_replaced_program(std::filesystem::path const& program_file)
{
    // Deletes "<name>.old" through "<name>.old-9". A file still in use by a running program fails
    // to delete and stays.
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto old = replaced_name(program_file, attempt);
        DeleteFileW(old.c_str());
    }
    // A package that a running download holds open shares no deletion, so it stays.
    auto const folder = program_file.parent_path();
    auto const pattern = folder / (package_name_prefix(program_file) + L"*");
    WIN32_FIND_DATAW found {};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        // Only plain files that match the prefix are deleted; directories and reparse points are
        // skipped.
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            DeleteFileW((folder / found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}
