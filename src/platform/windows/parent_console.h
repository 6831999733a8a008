#pragma once
// chimewell.exe is a GUI-subsystem program: Windows gives it no console, so that a start from
// Explorer or at sign-in opens no console window. Started from a console, its log lines still go
// there.

namespace chimewell::platform::windows {

// Attaches to the console of the process that started this one, if it has one, and points standard
// output and standard error at it, each only where it does not already go to a file or a pipe. Never
// makes a console of its own. Call first in `main`, before anything is written.
void attach_parent_console();

}
