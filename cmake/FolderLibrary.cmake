# SPDX-License-Identifier: AGPL-3.0-or-later
# ostrevine_folder_library(FOLDER SOURCES...): the library of one source folder, named
# ostrevine_<folder>. Its headers are included as "<folder>/name.h", and only targets that link
# it see them: the folder is offered through a directory of its own in the build tree, not
# through the source root, so an include of a folder that is not linked does not compile.
function(ostrevine_folder_library folder)
  set(target ostrevine_${folder})
  add_library(${target} STATIC ${ARGN})
  set(exposed ${CMAKE_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${exposed})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${exposed}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${exposed})
  ostrevine_strict_strings(${target})
  ostrevine_set_warnings(${target})
endfunction()

# Every text the program shows or reads is converted on purpose, never by accident: no
# implicit conversion between QString and 8-bit strings, nor from a string to a QUrl.
function(ostrevine_strict_strings target)
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING)
endfunction()
