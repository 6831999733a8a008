# The Windows build, cross-compiled with mingw-w64 (cmake/toolchains/mingw-w64-posix.cmake) and
# tested under Wine.
#
# Debian has no Windows builds of libcurl, PCRE2, libsodium or brotli: tools/windows-deps builds them
# from Debian's source packages, with Debian's patches, into a prefix, given here as
# CHIMEWELL_WINDOWS_DEPS. With it, the whole core, every adapter of src/platform/windows and the shell host of src/shell/windows make
# chimewell.exe. Without it, only the subsystems that need none of those libraries are built (the
# secret store, the sign-in redirect listener, reminder and wake timers with the power watcher,
# keep-awake holds, launch at startup). Either way a test program runs the adapters' tests against
# the real Windows facilities (Wine's registry, Credential Manager, Winsock, waitable timers and
# message windows). Everything is linked statically, so the programs run in a bare Wine prefix
# without the compiler's DLLs. The program's shell (src/shell/windows) hosts the pages in WebView2,
# whose SDK the configure step restores from NuGet into the build folder (never into the sources).
set(CHIMEWELL_WINDOWS_DEPS "" CACHE PATH "Prefix holding libcurl, PCRE2, libsodium and brotli built for Windows")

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

# The precise wall clock is the one adapter below the foundation's clocks; the HTTP client's adapters
# (libcurl and the user's proxy setting) go into the core with the client, when it is built.
set(WINDOWS_WALL_CLOCK_SOURCE ${CMAKE_SOURCE_DIR}/src/platform/windows/wall_clock.cpp)
set(WINDOWS_HTTP_ADAPTER_SOURCES ${CMAKE_SOURCE_DIR}/src/platform/windows/http_library.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/windows/proxy_settings.cpp)

if(CHIMEWELL_WINDOWS_DEPS)
  # The program serves the page build embedded in it: without one it would start with no pages at all.
  set(CHIMEWELL_PAGES_DIST ${CMAKE_SOURCE_DIR}/pages/dist CACHE PATH "The page build that chimewell.exe embeds")
  if(NOT EXISTS ${CHIMEWELL_PAGES_DIST}/index.html OR NOT EXISTS ${CHIMEWELL_PAGES_DIST}/overlay.html)
    message(FATAL_ERROR "the page build is missing: ${CHIMEWELL_PAGES_DIST} holds no index.html and overlay.html. "
      "Build the pages first (make pages, or npm run build in pages/).")
  endif()

  # The WebView2 SDK: the NuGet package's build/native folder (WebView2.h and the x64
  # WebView2Loader.dll), restored with the .NET SDK's client by a project file that only references it.
  set(CHIMEWELL_WEBVIEW2_VERSION 1.0.2903.40)
  set(WEBVIEW2_RESTORE ${CMAKE_BINARY_DIR}/webview2)
  set(WEBVIEW2_NATIVE ${WEBVIEW2_RESTORE}/packages/microsoft.web.webview2/${CHIMEWELL_WEBVIEW2_VERSION}/build/native)
  if(NOT EXISTS ${WEBVIEW2_NATIVE}/include/WebView2.h)
    find_program(DOTNET dotnet REQUIRED)
    configure_file(cmake/webview2/WebView2Sdk.csproj.in ${WEBVIEW2_RESTORE}/WebView2Sdk.csproj @ONLY)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
        DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
        ${DOTNET} restore ${WEBVIEW2_RESTORE}/WebView2Sdk.csproj --packages ${WEBVIEW2_RESTORE}/packages
      RESULT_VARIABLE restored OUTPUT_VARIABLE restore_output ERROR_VARIABLE restore_output)
    if(NOT restored EQUAL 0 OR NOT EXISTS ${WEBVIEW2_NATIVE}/include/WebView2.h)
      message(FATAL_ERROR "restoring Microsoft.Web.WebView2 ${CHIMEWELL_WEBVIEW2_VERSION} failed:\n${restore_output}")
    endif()
  endif()
  set(WEBVIEW2_LOADER ${WEBVIEW2_NATIVE}/x64/WebView2Loader.dll)
  # The runtime version the SDK was made for, which the environment's options report to the loader.
  file(STRINGS ${WEBVIEW2_NATIVE}/include/WebView2EnvironmentOptions.h target_line
    REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
  string(REGEX MATCH "[0-9.]+[0-9]" CHIMEWELL_WEBVIEW2_TARGET_VERSION "${target_line}")
  # WebView2.h includes <EventToken.h>; mingw-w64 names it eventtoken.h, on a case-sensitive file system.
  file(CONFIGURE OUTPUT ${WINDOWS_HEADERS}/EventToken.h CONTENT "#include <eventtoken.h>\n")

  # Release settings: no crash-report address, no update key, the providers' real token endpoints.
  set(CHIMEWELL_SENTRY_DSN "" CACHE STRING "Crash-report address (DSN); empty turns crash reporting off")
  set(CHIMEWELL_UPDATE_PUBKEY "" CACHE STRING "minisign public key for update packages; empty turns self-update off")
  set(CHIMEWELL_UPDATE_ENDPOINT "" CACHE STRING "Address of the release manifest")
  set(CHIMEWELL_APP_IDENTIFIER "app.chimewell.windows" CACHE STRING "Reverse-domain identifier of the application")
  set(CHIMEWELL_UPDATE_PUBKEY_BUILT "${CHIMEWELL_UPDATE_PUBKEY}")
  set(CHIMEWELL_UPDATE_ENDPOINT_BUILT "${CHIMEWELL_UPDATE_ENDPOINT}")
  set(CHIMEWELL_TEST_BUILD_BOOL false)
  set(CHIMEWELL_GOOGLE_OAUTH_ORIGIN_BUILT "https://oauth2.googleapis.com")
  set(CHIMEWELL_MICROSOFT_TOKEN_ENDPOINT_BUILT "https://login.microsoftonline.com/common/oauth2/v2.0/token")
  set(CHIMEWELL_GOOGLE_API_ORIGIN "https://www.googleapis.com")
  set(CHIMEWELL_GRAPH_ORIGIN "https://graph.microsoft.com")
  set(CHIMEWELL_ANALYTICS_ORIGIN "https://us.i.posthog.com")
  set(CHIMEWELL_CRASH_INGEST_ORIGIN "https://*.ingest.sentry.io")
  configure_file(src/lib/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)

  # The page build is embedded by tools/assetgen, a program of the build machine: built here with the
  # host's compiler and Debian's brotli and libsodium.
  set(HOST_ASSETGEN ${CMAKE_BINARY_DIR}/host/chimewell_assetgen)
  add_custom_command(OUTPUT ${HOST_ASSETGEN}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
    COMMAND c++ -std=c++20 -O2 ${CMAKE_SOURCE_DIR}/tools/assetgen/assetgen.cpp -o ${HOST_ASSETGEN} -lbrotlienc -lsodium
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/assetgen/assetgen.cpp VERBATIM)
  file(GLOB_RECURSE PAGE_DIST_FILES CONFIGURE_DEPENDS ${CHIMEWELL_PAGES_DIST}/*)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/generated/page_assets.cpp
    COMMAND ${HOST_ASSETGEN} ${CHIMEWELL_PAGES_DIST} ${CMAKE_BINARY_DIR}/generated/page_assets.cpp embedded_assets
    DEPENDS ${HOST_ASSETGEN} ${PAGE_DIST_FILES} VERBATIM)
  include(${CMAKE_SOURCE_DIR}/cmake/EmbeddedFiles.cmake)

  file(GLOB WINDOWS_FOUNDATION_SOURCES CONFIGURE_DEPENDS src/lib/*.cpp)
  list(APPEND WINDOWS_FOUNDATION_SOURCES ${CMAKE_BINARY_DIR}/generated/embedded_files.cpp)
  file(GLOB_RECURSE WINDOWS_CORE_SOURCES CONFIGURE_DEPENDS src/*.cpp)
  list(FILTER WINDOWS_CORE_SOURCES EXCLUDE REGEX "/src/(lib|app|shell/gtk|shell/windows|platform)/")
  list(APPEND WINDOWS_CORE_SOURCES ${WINDOWS_HTTP_ADAPTER_SOURCES} ${CMAKE_BINARY_DIR}/generated/page_assets.cpp)
  add_library(chimewell_foundation STATIC ${WINDOWS_FOUNDATION_SOURCES} ${WINDOWS_WALL_CLOCK_SOURCE})
  target_include_directories(chimewell_foundation PUBLIC src ${CMAKE_BINARY_DIR}/generated)
  target_include_directories(chimewell_foundation SYSTEM PUBLIC ${WINDOWS_HEADERS} ${CHIMEWELL_WINDOWS_DEPS}/include)
  target_compile_definitions(chimewell_foundation PUBLIC CURL_STATICLIB PCRE2_STATIC SODIUM_STATIC)
  add_library(chimewell_core STATIC ${WINDOWS_CORE_SOURCES})
  set(dep_libs curl pcre2-8 sodium brotlienc brotlidec brotlicommon)
  list(TRANSFORM dep_libs REPLACE "(.+)" "${CHIMEWELL_WINDOWS_DEPS}/lib/lib\\1.a")
  target_link_libraries(chimewell_core PUBLIC chimewell_foundation ${dep_libs} ws2_32 crypt32 secur32 bcrypt advapi32
    winhttp)
else()
  set(WINDOWS_CORE_DIRS secret_store oauth_loopback timers awake autostart)
  add_library(chimewell_foundation STATIC src/lib/clock.cpp src/lib/log.cpp src/lib/runtime.cpp
    src/lib/utf8_text.cpp src/lib/version.cpp ${WINDOWS_WALL_CLOCK_SOURCE})
  target_include_directories(chimewell_foundation PUBLIC src)
  target_include_directories(chimewell_foundation SYSTEM PUBLIC ${WINDOWS_HEADERS})
  set(WINDOWS_CORE_SOURCES src/commands/commands.cpp src/desktop/app.cpp)
  foreach(dir ${WINDOWS_CORE_DIRS})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
    list(APPEND WINDOWS_CORE_SOURCES ${dir_sources})
  endforeach()
  add_library(chimewell_core STATIC ${WINDOWS_CORE_SOURCES})
  target_link_libraries(chimewell_core PUBLIC chimewell_foundation)
endif()
target_compile_options(chimewell_foundation PRIVATE ${CHIMEWELL_WARNINGS})
target_compile_options(chimewell_core PRIVATE ${CHIMEWELL_WARNINGS})

# The core and the adapters both stand on the foundation and never on each other; only the
# composition root (src/app) links both.
file(GLOB_RECURSE PLATFORM_SOURCES CONFIGURE_DEPENDS src/platform/windows/*.cpp)
list(REMOVE_ITEM PLATFORM_SOURCES ${WINDOWS_WALL_CLOCK_SOURCE} ${WINDOWS_HTTP_ADAPTER_SOURCES})
add_library(chimewell_platform STATIC ${PLATFORM_SOURCES})
target_compile_options(chimewell_platform PRIVATE ${CHIMEWELL_WARNINGS})
target_link_libraries(chimewell_platform PUBLIC chimewell_foundation
  advapi32 user32 gdi32 shell32 shlwapi ole32 runtimeobject windowscodecs ws2_32 winmm powrprof)

# The tests: tests/windows, plus the subsystems' own tables where they run over a port that the
# Windows adapters provide.
file(GLOB WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*_test.cpp)
list(APPEND WINDOWS_TEST_SOURCES ${CMAKE_SOURCE_DIR}/tests/secret_store/secret_store_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/oauth_loopback/oauth_listeners_test.cpp)
add_executable(chimewell_windows_tests ${WINDOWS_TEST_SOURCES})
target_include_directories(chimewell_windows_tests PRIVATE tests)
target_compile_options(chimewell_windows_tests PRIVATE ${CHIMEWELL_WARNINGS})
target_link_libraries(chimewell_windows_tests PRIVATE chimewell_platform chimewell_core gtest gmock gtest_main)

if(CHIMEWELL_WINDOWS_DEPS)
  # The subsystems' tables that need the whole core: redaction, the crash reporter's files and the
  # command channel.
  target_sources(chimewell_windows_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/redaction/redaction_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/shell/channel_test.cpp)
  target_compile_definitions(chimewell_windows_tests PRIVATE CHIMEWELL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

  # The shell: Win32 windows, tray and single instance, the pages in WebView2.
  file(GLOB SHELL_SOURCES CONFIGURE_DEPENDS src/shell/windows/*.cpp)
  add_library(chimewell_shell STATIC ${SHELL_SOURCES})
  target_compile_options(chimewell_shell PRIVATE ${CHIMEWELL_WARNINGS})
  target_include_directories(chimewell_shell SYSTEM PRIVATE ${WEBVIEW2_NATIVE}/include)
  target_compile_definitions(chimewell_shell PRIVATE
    CHIMEWELL_WEBVIEW2_TARGET_VERSION="${CHIMEWELL_WEBVIEW2_TARGET_VERSION}")
  target_link_libraries(chimewell_shell PUBLIC chimewell_core chimewell_platform dwmapi shcore shlwapi ole32 user32 gdi32 shell32)

  # The composition root: builds the ports and wires every subsystem.
  file(GLOB APP_SOURCES CONFIGURE_DEPENDS src/app/*.cpp)
  list(REMOVE_ITEM APP_SOURCES ${CMAKE_SOURCE_DIR}/src/app/main.cpp)
  add_library(chimewell_app STATIC ${APP_SOURCES})
  target_compile_options(chimewell_app PRIVATE ${CHIMEWELL_WARNINGS})
  target_link_libraries(chimewell_app PUBLIC chimewell_core chimewell_platform chimewell_foundation)

  # The program's resources (icon, version information, manifest), compiled by the toolchain's
  # windres.
  enable_language(RC)
  set(CHIMEWELL_ICON_FILE ${CMAKE_SOURCE_DIR}/config/icons/icon.ico)
  set(CHIMEWELL_MANIFEST_FILE ${CMAKE_BINARY_DIR}/generated/chimewell.manifest)
  set(CHIMEWELL_AUTHORS "Vantorel")
  set(CHIMEWELL_DESCRIPTION "Chimewell for Windows")
  configure_file(packaging/windows/chimewell.manifest.in ${CHIMEWELL_MANIFEST_FILE} @ONLY)
  configure_file(packaging/windows/chimewell.rc.in ${CMAKE_BINARY_DIR}/generated/chimewell.rc @ONLY)
  set_source_files_properties(${CMAKE_BINARY_DIR}/generated/chimewell.rc PROPERTIES
    OBJECT_DEPENDS "${CHIMEWELL_ICON_FILE};${CHIMEWELL_MANIFEST_FILE}")

  # A GUI-subsystem program: started from Explorer or at sign-in it opens no console.
  add_executable(chimewell WIN32 src/app/main.cpp ${CMAKE_BINARY_DIR}/generated/chimewell.rc)
  target_compile_options(chimewell PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${CHIMEWELL_WARNINGS}>)
  target_link_libraries(chimewell PRIVATE chimewell_app chimewell_shell chimewell_platform chimewell_core chimewell_foundation)
  # The loader goes beside the program, as in the package.
  add_custom_command(TARGET chimewell POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${WEBVIEW2_LOADER} $<TARGET_FILE_DIR:chimewell>/WebView2Loader.dll VERBATIM)
  # The package: the program and the loader it needs beside it, in one zip.
  # Microsoft's loader, never the tests' stand-in (which lives in a folder of its own).
  # Beside them a short text (Windows line ends) on the missing runtime, quitting, what the program
  # keeps where and how to remove it, and the third-party notices: the native libraries' from
  # packaging/windows, then each page package's licence as the package ships it, then the loader's.
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${CMAKE_BINARY_DIR}/package/README.txt
    @ONLY NEWLINE_STYLE CRLF)
  set(notice_files ${CMAKE_SOURCE_DIR}/packaging/windows/THIRD-PARTY-NOTICES.txt)
  file(READ ${CMAKE_SOURCE_DIR}/packaging/windows/THIRD-PARTY-NOTICES.txt notices)
  set(rule "==============================================================================")
  foreach(package preact lucide-preact @sentry/browser @sentry/browser-utils @sentry/conventions @sentry/core
      posthog-js)
    set(package_dir ${CMAKE_SOURCE_DIR}/pages/node_modules/${package})
    if(NOT EXISTS ${package_dir}/LICENSE OR NOT EXISTS ${package_dir}/package.json)
      message(FATAL_ERROR "the notices of the Windows package need ${package_dir}/LICENSE: install the pages' "
        "packages first (make bootstrap)")
    endif()
    file(READ ${package_dir}/package.json manifest)
    string(JSON version GET "${manifest}" version)
    file(READ ${package_dir}/LICENSE license)
    string(APPEND notices "${rule}\n${package} ${version} (in the pages)\n${rule}\n\n${license}\n")
    list(APPEND notice_files ${package_dir}/LICENSE ${package_dir}/package.json)
  endforeach()
  # The SDK package's licence, and the notices of what Microsoft took from others for it.
  string(APPEND notices "${rule}\nWebView2Loader.dll (Microsoft.Web.WebView2 ${CHIMEWELL_WEBVIEW2_VERSION})\n${rule}\n")
  foreach(name LICENSE.txt NOTICE.txt)
    set(loader_notice ${WEBVIEW2_NATIVE}/../../${name})
    if(EXISTS ${loader_notice})
      file(READ ${loader_notice} license)
      string(APPEND notices "\n${license}\n")
      list(APPEND notice_files ${loader_notice})
    endif()
  endforeach()
  string(REPLACE "\r\n" "\n" notices "${notices}")
  string(REPLACE "\n" "\r\n" notices "${notices}")
  file(WRITE ${CMAKE_BINARY_DIR}/package/THIRD-PARTY-NOTICES.txt.new "${notices}")
  file(COPY_FILE ${CMAKE_BINARY_DIR}/package/THIRD-PARTY-NOTICES.txt.new
    ${CMAKE_BINARY_DIR}/package/THIRD-PARTY-NOTICES.txt ONLY_IF_DIFFERENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${notice_files})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/chimewell-windows.zip
    COMMAND ${CMAKE_COMMAND} -E compare_files ${WEBVIEW2_LOADER} WebView2Loader.dll
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/package/README.txt README.txt
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/package/THIRD-PARTY-NOTICES.txt
      THIRD-PARTY-NOTICES.txt
    COMMAND ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/chimewell-windows.zip --format=zip
      chimewell.exe WebView2Loader.dll README.txt THIRD-PARTY-NOTICES.txt
    WORKING_DIRECTORY $<TARGET_FILE_DIR:chimewell>
    DEPENDS chimewell ${CMAKE_BINARY_DIR}/package/README.txt ${CMAKE_BINARY_DIR}/package/THIRD-PARTY-NOTICES.txt
    VERBATIM)
  add_custom_target(package-windows DEPENDS ${CMAKE_BINARY_DIR}/chimewell-windows.zip)
  target_sources(chimewell_windows_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/windows/shell/shell_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/windows/shell/webview2_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/windows/shell/webview2_chromium_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/windows/shell/program_file_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/windows/shell/user_proxy_test.cpp)
  target_compile_definitions(chimewell_windows_tests PRIVATE CHIMEWELL_PROJECT_VERSION="${PROJECT_VERSION}")
  target_link_libraries(chimewell_windows_tests PRIVATE chimewell_shell version)
  # The program's tests start it: it is built with them.
  add_dependencies(chimewell_windows_tests chimewell)

  # The tests' stand-in for the WebView2 runtime: a WebView2Loader.dll of our own, in a folder of its
  # own, so that chimewell.exe and the package keep Microsoft's loader beside them.
  add_library(chimewell_webview2_stand_in SHARED tests/windows/webview2/stand_in.cpp
    tests/windows/webview2/devtools_client.cpp)
  set_target_properties(chimewell_webview2_stand_in PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webview2-stand-in
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webview2-stand-in)
  target_include_directories(chimewell_webview2_stand_in PRIVATE tests)
  target_include_directories(chimewell_webview2_stand_in SYSTEM PRIVATE ${WEBVIEW2_NATIVE}/include ${WINDOWS_HEADERS})
  target_compile_options(chimewell_webview2_stand_in PRIVATE ${CHIMEWELL_WARNINGS})
  target_link_libraries(chimewell_webview2_stand_in PRIVATE ole32 user32 uuid ws2_32 windowscodecs)
  add_dependencies(chimewell_windows_tests chimewell_webview2_stand_in)
endif()
