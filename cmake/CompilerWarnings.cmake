# SPDX-License-Identifier: AGPL-3.0-or-later
# One place for warnings; every target of ours calls this.
function(ostrevine_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(OSTREVINE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Plain C targets (the plug-in's C parts, test helpers) take the subset that C knows.
function(ostrevine_set_c_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wformat=2>)
  if(OSTREVINE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
