# The DLLs that a program built with MinGW-w64 needs beside tandry.dll: the
# compiler's runtime (libstdc++-6.dll, libwinpthread-1.dll and the 32-bit
# compilers' libgcc_s_dw2-1.dll or the 64-bit ones' libgcc_s_seh-1.dll) and
# Qt's core module.
# A host that loads tandry.dll finds them in the same folder, so they are
# installed with it.
#
#   include(TandryMingwRuntime)
#   tandry_mingw_runtime_dlls(dlls)   # full paths of the compiler's DLLs

# Asks the compiler where each of its runtime DLLs lies; a DLL that this
# compiler does not have (each architecture names its libgcc its own way) is
# left out.
function(tandry_mingw_runtime_dlls out)
  set(found)
  foreach(dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libstdc++-6.dll
              libwinpthread-1.dll)
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE path
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    # The compiler echoes the bare name when it has no such file.
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      get_filename_component(path "${path}" REALPATH)
      list(APPEND found "${path}")
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
