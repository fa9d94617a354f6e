# SPDX-License-Identifier: AGPL-3.0-or-later
# Install layout and the Debian package.
#
# The program looks for its files beside its own executable, so everything it needs lives
# in one program folder, <prefix>/lib/ostrevine. <prefix>/bin only holds symbolic links into
# it: both programs resolve their folder from the real executable, not from the link.

include(GNUInstallDirs)

set(OSTREVINE_HOMEPAGE "https://ostrevine.example/" CACHE STRING "Project home page")
set(OSTREVINE_INSTALL_PROGRAMDIR "lib/ostrevine"
    CACHE STRING "Program folder, relative to the install prefix")

set(programdir ${OSTREVINE_INSTALL_PROGRAMDIR})

# We ship no shared libraries of our own (the plug-in and the PDF module are opened by their
# paths), so the installed programs need no RPATH; Qt's project setup would give them $ORIGIN
# ones.
foreach(target ostrevine ostrevine-convert ostrevine_jbig_reader ostrevine_pdf_module)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "")
  endif()
endforeach()

install(TARGETS ostrevine RUNTIME DESTINATION ${programdir})
if(TARGET ostrevine-convert)
  install(TARGETS ostrevine-convert RUNTIME DESTINATION ${programdir})
endif()
if(TARGET ostrevine_jbig_reader)
  install(TARGETS ostrevine_jbig_reader LIBRARY DESTINATION ${programdir}/PlugIns)
endif()
# Beside the converter, which opens it for PDF inputs.
if(TARGET ostrevine_pdf_module)
  install(TARGETS ostrevine_pdf_module LIBRARY DESTINATION ${programdir})
endif()

# What the build put beside the program. Samples/ and x/ are there only when something
# made them, so they are taken from the build's program folder when present.
install(FILES ${OSTREVINE_BIN_DIR}/HAND-M.CUR ${OSTREVINE_BIN_DIR}/drag.ico
        DESTINATION ${programdir})
install(DIRECTORY ${OSTREVINE_BIN_DIR}/Samples ${OSTREVINE_BIN_DIR}/x
        DESTINATION ${programdir} OPTIONAL)

# Relative links, made once in the build tree and installed as links, so that the installed
# tree can be moved (DESTDIR, the package's staging folder) without breaking them.
set(linkdir ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${linkdir})
cmake_path(RELATIVE_PATH programdir BASE_DIRECTORY ${CMAKE_INSTALL_BINDIR}
           OUTPUT_VARIABLE link_target_dir)
set(linked_programs ostrevine)
if(TARGET ostrevine-convert)
  list(APPEND linked_programs ostrevine-convert)
endif()
foreach(program IN LISTS linked_programs)
  file(CREATE_LINK ${link_target_dir}/${program} ${linkdir}/${program} SYMBOLIC)
  install(FILES ${linkdir}/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# Menu entry, icons, software-centre data, MIME types.
set(desktop_src ${PROJECT_SOURCE_DIR}/resources/desktop)
set(desktop_out ${CMAKE_BINARY_DIR}/desktop)
configure_file(${desktop_src}/ostrevine.desktop.in ${desktop_out}/${OSTREVINE_APP_ID}.desktop @ONLY)
configure_file(${desktop_src}/ostrevine.metainfo.xml.in
               ${desktop_out}/${OSTREVINE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${desktop_out}/${OSTREVINE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${desktop_out}/${OSTREVINE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${desktop_src}/ostrevine.mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME ${OSTREVINE_APP_ID}.xml)
foreach(size 32 48 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/ostrevine-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${OSTREVINE_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrevine RENAME copyright)

# Manual pages and the package's changelog, compressed as Debian expects (no name or time in
# the gzip header, so the package is reproducible).
set(compressed ${CMAKE_BINARY_DIR}/compressed)
file(MAKE_DIRECTORY ${compressed})
foreach(source resources/man/ostrevine.1 resources/man/ostrevine-convert.1
               resources/debian/changelog)
  get_filename_component(name ${source} NAME)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
  execute_process(COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${source}
                  OUTPUT_FILE ${compressed}/${name}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${compressed}/ostrevine.1.gz ${compressed}/ostrevine-convert.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${compressed}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrevine)

# Debian package: cpack -G DEB in a Release build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrevine)
set(CPACK_PACKAGE_VENDOR "The Ostrevine developers")
set(CPACK_PACKAGE_CONTACT "The Ostrevine developers <developers@ostrevine.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${OSTREVINE_HOMEPAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch converter from JBIG images to JPEG")
# Lines of at most 80 characters, as Debian's tools want them.
set(CPACK_PACKAGE_DESCRIPTION
    "Ostrevine is a desktop program that converts JBIG1 (.jbg, .jbig) and JBIG2\n"
    "(.jb2) images, and the JBIG2 pages of scanned PDFs, to JPEG files: collect\n"
    "files in a list by dialog, folder scan or drag and drop, choose the output\n"
    "folder and the JPEG quality, and convert them all. The console converter\n"
    "ostrevine-convert is included for scripts.\n"
    "License: AGPL-3.0-or-later.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The converter's PDF module reads PDFs with qpdf (libqpdf29 on Debian 12). The window program
# carries the module inside itself, where dpkg-shlibdeps cannot see it, and writes it out for
# each run, so the library is named here as well as found from the installed module.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqpdf29 (>= 11.3)")
# The window's layout is measured in Arial; Liberation Sans has the same metrics.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-liberation2)
include(CPack)
