# Packages of the installed tree: a Debian package on Linux, a ZIP on Windows. scripts/package
# makes both from release builds and checks them. Files are stripped, the runtime DLLs included
# (cmake/win32_build.cmake).
set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VENDOR "the Tavrin developers")
set(CPACK_PACKAGE_CONTACT "${TAVRIN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BMP import and export filter module and its host program")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "tavrin-${PROJECT_VERSION}-win32")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
    set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The Python package inside it runs on Debian's Python; its Pillow plugin needs Pillow.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-pil")
    # The summary above is the synopsis; this is the long description under it.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "Tavrin reads Windows and OS/2 bitmaps of 1 to 32 bits per pixel, uncompressed,
RLE-compressed or with bit fields, and writes them uncompressed, RLE-compressed
or as OS/2 bitmaps. It is a module that a host program loads at run time.
.
This package holds the module, the tavrin program that converts, inspects and
demonstrates it, libtavrin-host (the module behind plain C calls), the Python
package tavrin with its Pillow plugin, and the kit for building hosts: the
boundary headers, a CMake package, pkg-config files and a guide with a complete
example host.")
endif()

include(CPack)

if(WIN32)
    # A README.txt at the ZIP's top, with Windows line ends for Notepad.
    configure_file("${CMAKE_CURRENT_LIST_DIR}/windows/README.txt.in"
                   "${CMAKE_BINARY_DIR}/generated/README.txt" @ONLY NEWLINE_STYLE CRLF)
    install(FILES "${CMAKE_BINARY_DIR}/generated/README.txt" DESTINATION .)
endif()
