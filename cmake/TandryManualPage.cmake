# A manual page as it is installed: the tree's page, whose title line names
# the program alone (".TH TANDRY 1 DATE "tandry" ...", so that the page in
# the tree reads well with man ./PAGE), with the project's version after
# the name. Made when the build is configured, and again whenever the page
# changes.
#
#   tandry_versioned_manual_page(<page> <out_var>)
#     writes <page>'s name in the current binary folder and sets <out_var>
#     to its path
function(tandry_versioned_manual_page page out_var)
  get_filename_component(source ${page} ABSOLUTE)
  get_filename_component(name ${page} NAME)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  set(title "^(\\.TH [^\n\"]*\"[^\n\"]*\") \"([a-z]+)\"")
  if(NOT text MATCHES "${title}")
    message(FATAL_ERROR "${page}: the first line is not .TH NAME SECTION "
                        "DATE \"program\" ...")
  endif()
  string(REGEX REPLACE "${title}" "\\1 \"\\2 ${PROJECT_VERSION}\""
         text "${text}")
  set(built ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(GENERATE OUTPUT ${built} CONTENT "${text}")
  set(${out_var} ${built} PARENT_SCOPE)
endfunction()
