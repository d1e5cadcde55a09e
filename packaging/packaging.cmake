# The documents installed beside the programs, and the Debian package of all of it.
include(GNUInstallDirs)

# Man pages and the changelog are installed compressed, as Debian keeps them.
set(compressed ${PROJECT_BINARY_DIR}/compressed)
set(pages korven.1)
foreach(tool korven-run korven-list korven-dis)
  if(TARGET ${tool} AND EXISTS ${PROJECT_SOURCE_DIR}/docs/${tool}.1)
    list(APPEND pages ${tool}.1)
  endif()
endforeach()
set(compressed_files)
foreach(file ${pages} changelog)
  if(file STREQUAL changelog)
    set(from ${PROJECT_SOURCE_DIR}/packaging/changelog)
  else()
    set(from ${PROJECT_SOURCE_DIR}/docs/${file})
  endif()
  add_custom_command(OUTPUT ${compressed}/${file}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed}
                     COMMAND gzip -9n -c ${from} > ${compressed}/${file}.gz
                     DEPENDS ${from} VERBATIM)
  list(APPEND compressed_files ${compressed}/${file}.gz)
endforeach()
add_custom_target(compressed_documents ALL DEPENDS ${compressed_files})
foreach(page ${pages})
  install(FILES ${compressed}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The guide and the examples, where the man pages send their readers: share/doc/korven.
install(FILES ${PROJECT_SOURCE_DIR}/docs/guide.md ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${compressed}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Only the shipped kinds of file: an editor's swap or lock file beside an example stays out.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILES_MATCHING PATTERN "*.asm" PATTERN "*.out" PATTERN "*.in" PATTERN "*.com"
        PATTERN "*.txt")

# cpack -G DEB in the build directory. dpkg-shlibdeps works out the Depends line from the
# programs themselves, so korven-run, when it is built, brings in the emulator's library.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korven)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "assembler for the Intel 8086 that writes DOS .COM images")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "KORVEN reads one 8086 assembly source and writes a flat DOS .COM image.\n korven-run runs such an image on an emulated CPU with a small DOS; korven-dis turns\n any such image back into KORVEN source that assembles to the same bytes.")
set(CPACK_PACKAGE_CONTACT "KORVEN developers <korven@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
