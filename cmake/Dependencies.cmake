# The Debian packages each library links against (see tools/bootstrap).

pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
# libcurl is loaded when the first HTTP exchange needs it (src/platform/http_library.h): only its headers
# are used at build time, and the package's dependency on it is named below the CPack settings.
add_library(chimewell_curl_headers INTERFACE)
target_include_directories(chimewell_curl_headers SYSTEM INTERFACE ${CURL_INCLUDE_DIRS})
target_link_libraries(chimewell_curl_headers INTERFACE ${CMAKE_DL_LIBS})
set(CHIMEWELL_CORE_LIBS PkgConfig::PCRE2 chimewell_curl_headers PkgConfig::SODIUM PkgConfig::BROTLI)

if(NOT WIN32)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xrandr)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  set(CHIMEWELL_PLATFORM_LIBS PkgConfig::GIO PkgConfig::LIBSECRET PkgConfig::GSTREAMER PkgConfig::X11 PkgConfig::GTK)
  set(CHIMEWELL_SHELL_LIBS PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::GIO)
endif()
