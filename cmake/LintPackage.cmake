# Run by CPack once the package is written (CPACK_POST_BUILD_SCRIPTS): lintian checks every .deb it
# wrote. An error of lintian's fails the package build; its warnings and notes are shown and pass.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  find_program(CHIMEWELL_LINTIAN lintian)
  if(NOT CHIMEWELL_LINTIAN)
    message(FATAL_ERROR "lintian is needed to check ${package} (Debian package lintian; tools/bootstrap installs it)")
  endif()
  execute_process(COMMAND ${CHIMEWELL_LINTIAN} --fail-on error --tag-display-limit 0 ${package}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "lintian found errors in ${package} (the E: lines above)")
  endif()
  message(STATUS "lintian: no errors in ${package}")
endforeach()
