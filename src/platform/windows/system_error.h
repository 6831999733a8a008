#pragma once
// The failures of Windows system calls: the code a call reports (GetLastError, or the code it
// returns) and the system's own wording of it.

#include <windows.h>

#include <string>

namespace chimewell::platform::windows {

// The system error code of the call that failed, kept as a number for callers that word it their own
// way.
struct SystemError {
    DWORD code { ERROR_SUCCESS };
};

// The system's message text for an error code, without the trailing line break, followed by
// "(os error <code>)"; "error <code>" where the system has no text for it.
std::string system_error_text(DWORD code);

}
