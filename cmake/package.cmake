# What `cmake --install` and the Debian package (cpack -G DEB, run by scripts/package.sh) lay
# out beside the programs: the manual pages compressed, the bash completion, and the documents
# Debian wants in /usr/share/doc/reel-tools/ (the README and the documents it links to in docs/,
# the licence in Debian's copyright format, the changelog).
set(reel_package reel-tools)
set(reel_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${reel_package})
set(reel_staged ${PROJECT_BINARY_DIR}/package)

# Compressed as Debian does (gzip -9n: no name or time stamp), so that the bytes depend only on
# the sources.
set(reel_gzipped "")
function(reel_gzip source name)
    set(target ${reel_staged}/${name}.gz)
    add_custom_command(OUTPUT ${target} COMMAND gzip -9nc ${source} > ${target}
                       DEPENDS ${source} VERBATIM)
    set(reel_gzipped ${reel_gzipped} ${target} PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${reel_staged}/man)
file(GLOB man_pages ${PROJECT_SOURCE_DIR}/man/*.1)
foreach(page IN LISTS man_pages)
    get_filename_component(name ${page} NAME)
    reel_gzip(${page} man/${name})
    install(FILES ${reel_staged}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${reel_staged}/changelog @ONLY)
reel_gzip(${reel_staged}/changelog changelog)
add_custom_target(package_files ALL DEPENDS ${reel_gzipped})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${reel_staged}/changelog.gz DESTINATION ${reel_doc_dir})
# The README links to these by their relative paths, so they keep them beside it.
file(GLOB reel_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${reel_docs} DESTINATION ${reel_doc_dir}/docs)

# The one tag lintian raises, with the reason it does not apply.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${reel_package})

# bash-completion loads a command's completion from a file named after it: one script serves
# every program, under the first program's name, and the others link to it.
set(reel_completion_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/completion/reel-tools.bash DESTINATION ${reel_completion_dir}
        RENAME reelkit)
foreach(program IN ITEMS reelvault rawpack reelcopy unreel unvault lineswap reelinfo reeldisk)
    install(CODE "file(CREATE_LINK reelkit
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${reel_completion_dir}/${program}\" SYMBOLIC)")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${reel_package})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Reel tools authors <reel-tools@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line tools for ZX Spectrum tapes and disk images")
set(CPACK_PACKAGE_DESCRIPTION
    "Nine small programs that move files between TAP and TZX tape images and the\n"
    "MB-02 and D80 disk images that emulators and real floppy interfaces use, and\n"
    "back again, list and verify tapes and images for people and for scripts, take\n"
    "single files in and out of images, and rearrange the data and address lines\n"
    "of a ROM dump.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The programs are static: dpkg-shlibdeps finds no library to depend on, and names libc6 only
# where the system could not link them statically.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Owned by root whoever builds it, with directories and files as Debian wants them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
