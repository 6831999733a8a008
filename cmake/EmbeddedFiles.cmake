# The built-in sounds and tray images (made by tools/make-sounds.py and tools/make-tray-images.py),
# compiled into the core as byte tables: generated/embedded_files.cpp. Shared by the Linux and the
# Windows build; python3 is the build machine's own, also when cross-compiling.
find_program(PYTHON3 python3 REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(EMBEDDED_FILES sounds/Funk.wav sounds/Glass.wav sounds/Ping.wav sounds/Pop.wav sounds/Purr.wav
  sounds/Submarine.wav sounds/Tink.wav sounds/Hero.wav tray/tray-dark.png tray/tray-light.png)
list(TRANSFORM EMBEDDED_FILES PREPEND ${CMAKE_SOURCE_DIR}/config/ OUTPUT_VARIABLE EMBEDDED_FILE_PATHS)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/generated/embedded_files.cpp
  COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tools/embed-files.py ${CMAKE_BINARY_DIR}/generated/embedded_files.cpp
    ${CMAKE_SOURCE_DIR}/config ${EMBEDDED_FILES}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/embed-files.py ${EMBEDDED_FILE_PATHS}
  COMMENT "Embedding the built-in sounds and tray images")
