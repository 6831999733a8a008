#pragma once
// Port: the program's state folder, and a last report written when a thread of the program dies of a
// fatal signal (bad memory access, abort, illegal instruction, arithmetic fault and the like).

#include "lib/result.h"

#include <string>

namespace chimewell {

// The folder where the program keeps state between runs, created when missing (on Linux
// $XDG_STATE_HOME/chimewell, else ~/.local/state/chimewell).
Result<std::string> state_directory();

// Installs process-wide handlers for the fatal signals. On the first fatal signal of any thread the
// handler writes, with async-signal-safe calls only, the file `report_path` holding these lines:
//
//   <first_line, as given>
//   signal <number> <name, such as SIGSEGV>
//   time <seconds since the Unix epoch>
//   frame 0x<return address>          (one line each, innermost first; may be absent)
//
// and then lets the signal end the process as it would have without the handler. The file appears
// whole or not at all. A second call replaces the report path and first line.
Result<void> install_fatal_signal_handler(std::string const& report_path, std::string const& first_line);

// Restores the handlers that were in place before the first install.
void uninstall_fatal_signal_handler();

}
