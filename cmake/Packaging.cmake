# The Debian package: `cpack -G DEB` in a build tree (scripts/package does it) makes
# kestrum_<version>_<arch>.deb from the install rules, the binary in /usr/bin and the man page in
# /usr/share/man/man1, and cmake/DebianTree.cmake then turns that tree into what Debian's policy
# asks of a package: the man page gzipped, and the copyright (from LICENSE) and the changelog (from
# packaging/changelog) in /usr/share/doc/kestrum. Its Depends line is worked out by dpkg-shlibdeps
# from the libraries the binary links against, so it follows whatever libcurl and libxml2 the
# build machine has. The compiler and linker flags of a Debian build (hardening included) are
# scripts/package's business: it passes them to CMake.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrum)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kestrum developers")
set(CPACK_PACKAGE_CONTACT "kestrum developers <kestrum-dev@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-line JSON report of each web page of a list")
# One line per line of the extended description, each within the 80 columns lintian allows.
set(CPACK_PACKAGE_DESCRIPTION [[
kestrum downloads a web page and prints a one-line JSON report of it:
its title, first heading, meta tags, Open Graph properties, the JSON-LD
Product block and the products of a shop listing page.
.
In batch mode (kestrum -i FILE) it reads a list of URLs, thousands of
them, fetches them in parallel over one connection pool, parses them on
every core and writes one JSON line per URL in list order: the page's
report, or an error line that says why and what kind of failure it was.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Read by cmake/DebianTree.cmake, which CPack runs on the staged tree before packing it.
set(CPACK_KESTRUM_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/DebianTree.cmake")

include(CPack)
