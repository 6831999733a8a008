# How the program's own code is laid out in the executable, for what it keeps resident. The kernel maps
# a file's pages in blocks of up to 64 KiB around each page a program touches, so code that runs at
# start spread over the file made nearly all of the executable resident (1.7 MiB in the UI process).
#   - optimised for size: our code is not where the program spends its time (WebKit's is), and -O2's
#     inlining made it twice as large;
#   - every function and datum in a section of its own, and the link drops those nothing uses;
#   - the functions that run at start and while idle (cmake/startup-functions.txt, written by
#     tools/order-startup-code) side by side in one output section ahead of the rest of the code,
#     and every link checks that each listed name still names code (tools/check-startup-list);
#   - the files compiled into the program (pages, icons, tray images) after the rest of its constant
#     data, so that the small constants read at start are not spread between them, and the sounds
#     (read only when one plays) at the end of the read-only data;
#   - no symbol table for other modules: nothing loads the executable's symbols (-Wl,--export-dynamic
#     comes with GLib's gmodule through WebKit's pkg-config file).
# The sanitizer and fuzz builds keep the compiler's defaults, and Windows has its own description.

# Compile options for the program's libraries and the executable.
function(chimewell_lay_out_code)
  if(CHIMEWELL_SANITIZE OR CHIMEWELL_FUZZ)
    return()
  endif()
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections $<$<NOT:$<CONFIG:Debug>>:-Os>)
  endforeach()
endfunction()

# Link options for the executable. Without the list the code keeps the compiler's order, which is what
# tools/order-startup-code profiles.
option(CHIMEWELL_ORDER_STARTUP "Put the code that runs at start side by side (cmake/startup-functions.txt)" ON)
function(chimewell_link_startup_first target)
  if(CHIMEWELL_SANITIZE OR CHIMEWELL_FUZZ)
    return()
  endif()
  # After the libraries' own options, which is where the linker takes the last word from.
  target_link_libraries(${target} PRIVATE -Wl,--no-export-dynamic)
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(NOT CHIMEWELL_ORDER_STARTUP)
    return()
  endif()
  set(list_file ${CMAKE_SOURCE_DIR}/cmake/startup-functions.txt)
  set(script ${CMAKE_BINARY_DIR}/generated/startup-functions.ld)
  file(STRINGS ${list_file} sections REGEX "^\\.text")
  list(TRANSFORM sections PREPEND "    *(")
  list(TRANSFORM sections APPEND ")")
  list(JOIN sections "\n" rules)
  # INSERT keeps the linker's own script and adds an output section ahead of .text, one after .rodata
  # and one at the end of the read-only data. The tables' names are tools/assetgen's (DATA_n) and
  # tools/embed-files.py's (TRAY_n, SOUNDS_n). The page cache holds a freshly written file in blocks
  # of up to several hundred KiB, mapped whole: the sounds follow the unwinding tables, which only an
  # exception reads, and no longer share a block with the pages read at start.
  file(CONFIGURE OUTPUT ${script} CONTENT [[
SECTIONS
{
  .text.startup_first :
  {
@rules@
  }
}
INSERT BEFORE .text;
SECTIONS
{
  .rodata.embedded :
  {
    *(.rodata._ZN9chimewell12_GLOBAL__N_1L*DATA_*)
    *(.rodata._ZN9chimewell8embedded12_GLOBAL__N_1L*TRAY_*)
  }
}
INSERT AFTER .rodata;
SECTIONS
{
  .rodata.sounds :
  {
    *(.rodata._ZN9chimewell8embedded12_GLOBAL__N_1L*SOUNDS_*)
  }
}
INSERT AFTER .gcc_except_table;
]] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  target_link_options(${target} PRIVATE -Wl,-T,${script})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})

  # A listed name that no section has any more matches nothing, and the linker says nothing: a
  # renamed function would leave the start-up code unnoticed. tools/check-startup-list compares the
  # list with the sections of the objects that the program is linked from (its own and its static
  # libraries'). Each link reports what it finds, without failing (the program works the same); the
  # unit test startup_list fails on a name that no longer exists.
  set(objects $<TARGET_OBJECTS:${target}>)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  foreach(library ${libraries})
    if(TARGET ${library})
      get_target_property(type ${library} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND objects $<TARGET_FILE:${library}>)
      endif()
    endif()
  endforeach()
  set(check ${CMAKE_SOURCE_DIR}/tools/check-startup-list)
  add_custom_command(TARGET ${target} POST_BUILD COMMAND ${check} --warn-only ${list_file} ${objects}
    COMMAND_EXPAND_LISTS VERBATIM)
  add_test(NAME startup_list COMMAND ${check} ${list_file} ${objects})
  set_tests_properties(startup_list PROPERTIES LABELS unit)
endfunction()
