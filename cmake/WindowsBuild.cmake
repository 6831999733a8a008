# The Windows build, cross-compiled with mingw-w64 (cmake/toolchains/mingw-w64-posix.cmake) and
# tested under Wine.
#
# Debian has no Windows builds of libcurl, PCRE2, libsodium or brotli, and there is no WebView2 SDK
# here, so this build holds the subsystems that need none of them (the secret store, the sign-in
# redirect listener, reminder and wake timers with the power watcher, keep-awake holds, launch at
# startup) together with every Windows adapter of src/platform/windows, and a test program that runs
# their tests against the real Windows facilities (Wine's registry, Credential Manager, Winsock,
# waitable timers and message windows). Everything is linked statically, so the test program runs
# in a bare Wine prefix without the compiler's DLLs.

set(CHIMEWELL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(CHIMEWELL_WERROR)
  list(APPEND CHIMEWELL_WARNINGS -Werror)
endif()
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
add_link_options(-static -static-libgcc -static-libstdc++)

# nlohmann/json is header-only: Debian's copy serves the Windows build as it is, through a folder of
# its own so that no other Linux header is seen by the cross-compiler.
set(WINDOWS_HEADERS ${CMAKE_BINARY_DIR}/generated/windows-headers)
file(MAKE_DIRECTORY ${WINDOWS_HEADERS})
if(NOT EXISTS ${WINDOWS_HEADERS}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${WINDOWS_HEADERS}/nlohmann SYMBOLIC)
endif()

# GoogleTest from Debian's sources (package googletest).
set(CHIMEWELL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${CHIMEWELL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(WINDOWS_CORE_DIRS secret_store oauth_loopback timers awake autostart)
set(WINDOWS_CORE_SOURCES src/lib/clock.cpp src/lib/log.cpp src/lib/runtime.cpp src/lib/commands.cpp
  src/lib/utf8_text.cpp src/lib/version.cpp src/shell/app.cpp)
foreach(dir ${WINDOWS_CORE_DIRS})
  file(GLOB dir_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
  list(APPEND WINDOWS_CORE_SOURCES ${dir_sources})
endforeach()
add_library(chimewell_core STATIC ${WINDOWS_CORE_SOURCES})
target_include_directories(chimewell_core PUBLIC src)
target_include_directories(chimewell_core SYSTEM PUBLIC ${WINDOWS_HEADERS})
target_compile_options(chimewell_core PRIVATE ${CHIMEWELL_WARNINGS})

file(GLOB_RECURSE PLATFORM_SOURCES CONFIGURE_DEPENDS src/platform/windows/*.cpp)
add_library(chimewell_platform STATIC ${PLATFORM_SOURCES})
target_compile_options(chimewell_platform PRIVATE ${CHIMEWELL_WARNINGS})
target_link_libraries(chimewell_platform PUBLIC chimewell_core
  advapi32 user32 gdi32 shell32 shlwapi ole32 windowscodecs ws2_32 winmm powrprof)
target_link_libraries(chimewell_core INTERFACE chimewell_platform)

# The tests: tests/windows, plus the subsystems' own tables where they run over a port that the
# Windows adapters provide.
file(GLOB WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*_test.cpp)
list(APPEND WINDOWS_TEST_SOURCES ${CMAKE_SOURCE_DIR}/tests/secret_store/secret_store_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/oauth_loopback/oauth_listeners_test.cpp)
add_executable(chimewell_windows_tests ${WINDOWS_TEST_SOURCES})
target_include_directories(chimewell_windows_tests PRIVATE tests)
target_compile_options(chimewell_windows_tests PRIVATE ${CHIMEWELL_WARNINGS})
target_link_libraries(chimewell_windows_tests PRIVATE chimewell_platform chimewell_core gtest gmock gtest_main)
