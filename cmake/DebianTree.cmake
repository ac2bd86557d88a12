# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged install tree of the Debian package, before
# it is packed: gzips the man pages and adds /usr/share/doc/kestrum/copyright, in Debian's
# machine-readable format and taken from LICENSE, and changelog.gz, from packaging/changelog
# (the name Debian gives the changelog of a native package). gzip -9n stores neither the file's
# name nor its time, so the same sources always give the same bytes.
set(tree "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(source "${CPACK_KESTRUM_SOURCE_DIR}")
if(NOT IS_DIRECTORY "${tree}/bin" OR NOT EXISTS "${source}/LICENSE")
    message(FATAL_ERROR "DebianTree.cmake: no staged tree at ${tree} or no LICENSE in '${source}'")
endif()
set(file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(directory_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

file(GLOB man_pages "${tree}/share/man/man[1-9]/*.[1-9]")
if(NOT man_pages)
    message(FATAL_ERROR "DebianTree.cmake: no man page under ${tree}/share/man")
endif()
foreach(page IN LISTS man_pages)
    execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
    file(CHMOD "${page}.gz" PERMISSIONS ${file_mode})
endforeach()

set(doc "${tree}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(CHMOD "${tree}/share/doc" "${doc}" PERMISSIONS ${directory_mode})

execute_process(COMMAND gzip -9nc "${source}/packaging/changelog" OUTPUT_FILE "${doc}/changelog.gz"
    COMMAND_ERROR_IS_FATAL ANY)

# LICENSE is the MIT license: a "Copyright (c) YEARS HOLDER" line, then the licence text. In the
# copyright file the holder goes into the Copyright field and the text into the License field,
# one space before each line and a "." for each blank one. DEP-5 calls this licence Expat.
file(READ "${source}/LICENSE" license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n(.*)$")
    message(FATAL_ERROR "DebianTree.cmake: LICENSE holds no \"Copyright (c) ...\" line")
endif()
set(holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" text)
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
string(REPLACE "\n" "\n " text "${text}")
file(WRITE "${doc}/copyright" "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${holder}
License: Expat
 ${text}
")
file(CHMOD "${doc}/changelog.gz" "${doc}/copyright" PERMISSIONS ${file_mode})
