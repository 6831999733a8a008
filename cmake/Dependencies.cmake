# The Debian packages each library links against (see tools/bootstrap).

pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
set(CHIMEWELL_CORE_LIBS PkgConfig::PCRE2 PkgConfig::CURL PkgConfig::SODIUM PkgConfig::BROTLI)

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
