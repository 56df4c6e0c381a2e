# The .def file that gives a DLL built with MinGW-w64 the names a Visual C++
# host links to, and from which its import library tandry.lib is made.
#
#   include(TandryMsvcDef)
#   tandry_msvc_def(def)   # the path of the .def for this build
#
# A 32-bit build takes src/tandry-msvc.def as it is. A 64-bit build takes it
# with each C++ name replaced by the 64-bit one for the same function
# (src/tandry-msvc-x64.def), so that the host layer's C functions are listed
# once, for both.
function(tandry_msvc_def out)
  set(def32 ${PROJECT_SOURCE_DIR}/src/tandry-msvc.def)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(${out} ${def32} PARENT_SCOPE)
    return()
  endif()

  set(names64 ${PROJECT_SOURCE_DIR}/src/tandry-msvc-x64.def)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${def32} ${names64})
  file(READ ${def32} def)
  # Every function that the 32-bit file names under a C++ name must have a
  # 64-bit name too, or a 64-bit host would link to the 32-bit one.
  string(REGEX MATCHALL "= msvc[A-Za-z0-9_]+" wanted "${def}")
  file(STRINGS ${names64} lines REGEX "^ *[?]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^ *([^ ]+) = (msvc[A-Za-z0-9_]+)$")
      message(FATAL_ERROR "${names64}: not NAME = FUNCTION: ${line}")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(function ${CMAKE_MATCH_2})
    string(REGEX REPLACE "\n *[^ \n]+ = ${function}\n" "\n  ${name} = ${function}\n"
           def "${def}")
    list(REMOVE_ITEM wanted "= ${function}")
  endforeach()
  if(wanted)
    string(REPLACE "= " "" wanted "${wanted}")
    message(FATAL_ERROR "${names64} lacks the 64-bit names of: ${wanted}")
  endif()

  set(def64 ${CMAKE_CURRENT_BINARY_DIR}/tandry-msvc-x64-full.def)
  file(WRITE ${def64}.new "${def}")
  # Rewritten only when it changes, so that the DLL is not relinked for
  # nothing on every configure.
  configure_file(${def64}.new ${def64} COPYONLY)
  set(${out} ${def64} PARENT_SCOPE)
endfunction()
