#pragma once
// Port: what the program does at its very start, before the rest of it runs. The executable's own
// `main.cpp` calls both: the first from its pre-initialiser entry, the second first in `main`.

namespace chimewell {

// Runs before any library's initialisers, as the executable's pre-initialiser (an entry of its
// `.preinit_array`, which the ELF loader runs; the Windows loader has no such step, and there is
// nothing to do there). Linux: restart_with_own_allocator_environment (platform/linux/own_environment.h).
void before_libraries_start(int argc, char** argv, char** environment);

// The first call in `main`, before anything is written. Windows: attaches to the console of the process
// that started this one (platform/windows/parent_console.h); nothing on Linux.
void at_program_start();

}
