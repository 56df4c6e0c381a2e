# The project's version, read from the public header before project() names
# it. The header states it once (TANDRY_VERSION_MAJOR, _MINOR, _PATCH)
# because every host reads it, also one built without CMake (pkg-config,
# the Windows zip, a compiler pointed at include/); the library, its CMake
# package, pkg-config file and manual page take it from the project.
#
#   tandry_header_version(<header> <out_var>)   sets <out_var> to "1.2.3"
function(tandry_header_version header out_var)
  file(STRINGS ${header} lines
       REGEX "^#define TANDRY_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+ *$")
  set(numbers)
  foreach(part MAJOR MINOR PATCH)
    string(REGEX MATCH "TANDRY_VERSION_${part} +([0-9]+)" found "${lines}")
    if(NOT found)
      message(FATAL_ERROR "${header} defines no TANDRY_VERSION_${part}")
    endif()
    list(APPEND numbers ${CMAKE_MATCH_1})
  endforeach()
  list(JOIN numbers "." version)
  # A new version in the header configures the build anew.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  set(${out_var} ${version} PARENT_SCOPE)
endfunction()
