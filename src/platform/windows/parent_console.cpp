#include "platform/windows/parent_console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>

namespace chimewell::platform::windows {

namespace {

// Redirected by whoever started us (`> file`, a pipe, the test's handles): left as it is.
bool goes_to_file_or_pipe(DWORD which)
{
    HANDLE const handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD const type = GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

void write_to_console(FILE* stream, int number, DWORD which)
{
#ifndef _UCRT
    // Wine's msvcrt leaves the stream of a standard handle that is missing without a descriptor (-2),
    // which its freopen refuses; Windows' msvcrt gives it its usual number.
    if (_fileno(stream) < 0)
        stream->_file = number;
#endif
    if (!std::freopen("CONOUT$", "w", stream))
        return;
    auto const handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle != INVALID_HANDLE_VALUE)
        SetStdHandle(which, handle);
}

}

void attach_parent_console()
{
    bool const out_redirected = goes_to_file_or_pipe(STD_OUTPUT_HANDLE);
    bool const err_redirected = goes_to_file_or_pipe(STD_ERROR_HANDLE);
    if (out_redirected && err_redirected)
        return;
    // Fails when the parent has no console (Explorer, the Run key): then nobody reads the lines. A
    // process that has a console already (ERROR_ACCESS_DENIED) writes to that one.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
        return;
    if (!out_redirected)
        write_to_console(stdout, 1, STD_OUTPUT_HANDLE);
    if (!err_redirected)
        write_to_console(stderr, 2, STD_ERROR_HANDLE);
}

}
