# `cmake --build BUILD --target uninstall`: removes every file that the last
# `cmake --install BUILD` put in place, as its install_manifest.txt lists
# them, and nothing else (the folders they were in stay).
set(manifest "${CMAKE_CURRENT_BINARY_DIR}/install_manifest.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR
    "Nothing to uninstall: ${manifest} is missing (run cmake --install first).")
endif()
file(STRINGS "${manifest}" installed)
foreach(file IN LISTS installed)
  if(EXISTS "$ENV{DESTDIR}${file}" OR IS_SYMLINK "$ENV{DESTDIR}${file}")
    message(STATUS "Removing $ENV{DESTDIR}${file}")
    file(REMOVE "$ENV{DESTDIR}${file}")
  else()
    message(STATUS "Not there: $ENV{DESTDIR}${file}")
  endif()
endforeach()
