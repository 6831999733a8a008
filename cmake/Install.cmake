# Installing Chimewell like a desktop application: the program, its desktop entry, its icons and its
# AppStream metadata in their XDG places under CMAKE_INSTALL_PREFIX, and a .deb built from the same rules.
# The pages are compiled into the program, so nothing else is needed at run time.

include(GNUInstallDirs)

# Installing needs only the program, not the tests and tools that `all` builds too; `make package` builds
# the program first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CHIMEWELL_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging/linux)

install(TARGETS chimewell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The desktop entry and the metadata are named after the identifier that the program registers with
# the session (its GApplication id, which its windows carry), so desktops match the running program's
# windows and notifications to the entry. StartupWMClass covers desktops that match by WM_CLASS.
set(CHIMEWELL_DESKTOP_ID ${CHIMEWELL_APP_IDENTIFIER})
configure_file(${CHIMEWELL_PACKAGING_DIR}/app.desktop.in ${CMAKE_BINARY_DIR}/packaging/${CHIMEWELL_DESKTOP_ID}.desktop COPYONLY)
configure_file(${CHIMEWELL_PACKAGING_DIR}/app.metainfo.xml.in ${CMAKE_BINARY_DIR}/packaging/${CHIMEWELL_DESKTOP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${CHIMEWELL_DESKTOP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${CHIMEWELL_DESKTOP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The icons are the ones the windows show (config/icons, drawn by tools/make-icons.py); @2x is 256x256.
foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET pair 0 source)
  list(GET pair 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/config/icons/${source}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME chimewell.png)
endforeach()

# Who holds the rights to the program and to the code compiled into it, in Debian's machine-readable
# copyright format, and the changelog that Debian asks for beside it: compressed with gzip -9n (no
# name or time stamp inside, so every build gives the same bytes), made again when the file changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CHIMEWELL_PACKAGING_DIR}/changelog)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
execute_process(COMMAND gzip -9n -c ${CHIMEWELL_PACKAGING_DIR}/changelog
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CHIMEWELL_PACKAGING_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/chimewell)

# `cpack -G DEB` (or `make package`) in the build folder. Dependencies come from the shared libraries
# the program links against, through dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME chimewell)
set(CPACK_PACKAGE_VENDOR Chimewell)
set(CPACK_PACKAGE_CONTACT "Chimewell <support@chimewell.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Full-screen reminders for your calendar meetings")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Chimewell lives in the tray and reads Google and Microsoft calendars. When a\nmeeting is about to begin it covers the screen with a reminder: the title, a\ncountdown, a join button and a sound, with snooze and dismiss.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://chimewell.app")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is opened at run time (dlopen), so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85)")
# Reminder sounds play through GStreamer's decoders and the desktop's PulseAudio-compatible server.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-pulseaudio")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The package checks itself: lintian's errors fail the package build (its warnings are shown).
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/LintPackage.cmake)
include(CPack)

# A quick check that the installed tree is what a desktop expects (label package).
add_test(NAME package/install COMMAND ${CMAKE_SOURCE_DIR}/tests/package/check-install.sh ${CMAKE_BINARY_DIR} ${CHIMEWELL_APP_IDENTIFIER})
set_tests_properties(package/install PROPERTIES LABELS package TIMEOUT 120)
# The .deb itself, built into a temporary folder: lintian without errors, the entry without remarks.
add_test(NAME package/deb COMMAND ${CMAKE_SOURCE_DIR}/tests/package/check-deb.sh ${CMAKE_BINARY_DIR} ${CHIMEWELL_APP_IDENTIFIER})
set_tests_properties(package/deb PROPERTIES LABELS package TIMEOUT 600)
