# The settings every target of this project is built with, applied target by
# target so that a project that pulls Tandry in with add_subdirectory keeps
# its own flags, standard and visibility:
#
#   tandry_target_defaults(target)
#
# C++17, symbols hidden unless exported, position-independent code, the
# warnings (errors with TANDRY_WERROR), and source file names relative to
# this project's folder. Each target of the project must be given them; the
# top-level CMakeLists.txt checks that it was (tandry_check_target_defaults).

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(TANDRY_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                           -Wno-sign-conversion)
  if(TANDRY_WERROR)
    list(APPEND TANDRY_WARNING_FLAGS -Werror)
  endif()
elseif(MSVC)
  set(TANDRY_WARNING_FLAGS /W4)
  if(TANDRY_WERROR)
    list(APPEND TANDRY_WARNING_FLAGS /WX)
  endif()
endif()

function(tandry_target_defaults target)
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD 17
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON
    TANDRY_DEFAULTS_APPLIED ON)
  target_compile_options(${target} PRIVATE ${TANDRY_WARNING_FLAGS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # Error reports name their source file; keep it relative to the tree so
    # that no build machine's folders end up in a log.
    target_compile_options(${target} PRIVATE
      "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
  endif()
endfunction()

# Fails the configuration when a target that this project builds from its
# own folders was not given the defaults, naming it. Targets of folders
# outside the project (GoogleTest built from its sources) are left alone.
function(tandry_check_target_defaults)
  set(missing "")
  set(folders "${PROJECT_SOURCE_DIR}")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    foreach(subfolder IN LISTS subfolders)
      string(FIND "${subfolder}/" "${PROJECT_SOURCE_DIR}/" at)
      if(at EQUAL 0)
        list(APPEND folders "${subfolder}")
      endif()
    endforeach()
    get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|STATIC_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        get_target_property(applied ${target} TANDRY_DEFAULTS_APPLIED)
        if(NOT applied)
          list(APPEND missing ${target})
        endif()
      endif()
    endforeach()
  endwhile()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "Call tandry_target_defaults() for: ${missing}")
  endif()
endfunction()
