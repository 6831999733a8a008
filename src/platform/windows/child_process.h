#pragma once
// Starting other programs: Windows' own by the full path of the system folder's copy, and the running
// program again from its own command line. Either is started without waiting for it and inherits
// none of our handles; its thread's handle is closed at once and its process's handed back.

#include "lib/result.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/system_error.h"

#include <optional>
#include <string>
#include <string_view>

namespace chimewell::platform::windows {

// The full path of `file` in the system folder (…\System32), for starting Windows' own programs by
// full path only; none when the system folder cannot be had.
std::optional<std::wstring> system_program(std::wstring_view file);

// Starts the file `program` (a full path: it is never searched for). Its command line is the path in
// double quotes, then a space and `arguments` as they are.
Result<OwnedHandle, SystemError> start_program(std::wstring const& program, std::wstring_view arguments);

// Starts the program that a whole command line names, found as CreateProcessW finds a command line's
// first word.
Result<OwnedHandle, SystemError> start_command_line(std::wstring_view command_line);

}
