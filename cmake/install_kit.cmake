# The host developer's kit: a CMake package (Tavrin::headers and TAVRIN_MODULE), a pkg-config
# file with the module's path as a variable, the host guide with its example, and the documents
# a Debian package must carry.
include(CMakePackageConfigHelpers)

# Who answers for the packages: the Debian changelog and control file name them.
set(TAVRIN_MAINTAINER "Tavrin developers <tavrin@example.org>")

set(TAVRIN_MODULE_FILE "${TAVRIN_INSTALL_MODULEDIR}/${TAVRIN_MODULE_FILE_NAME}")
install(EXPORT TavrinTargets NAMESPACE Tavrin:: DESTINATION "${TAVRIN_INSTALL_CMAKEDIR}")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/TavrinConfig.cmake.in"
    "${CMAKE_BINARY_DIR}/generated/TavrinConfig.cmake"
    INSTALL_DESTINATION "${TAVRIN_INSTALL_CMAKEDIR}" PATH_VARS TAVRIN_MODULE_FILE)
# The exports and records change only with the major version. The package keeps the check of
# pointer size: a 32-bit host cannot load the 64-bit module, nor the other way round.
write_basic_package_version_file("${CMAKE_BINARY_DIR}/generated/TavrinConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_BINARY_DIR}/generated/TavrinConfig.cmake"
              "${CMAKE_BINARY_DIR}/generated/TavrinConfigVersion.cmake"
        DESTINATION "${TAVRIN_INSTALL_CMAKEDIR}")

# pkg-config takes absolute paths: the prefix is the one of the install at hand (cmake --install
# --prefix, or the package's /usr), filled in when installing. The Windows ZIP is unpacked
# anywhere: its prefix is found from the file's own place.
set(TAVRIN_PC_PREFIX "@TAVRIN_PC_PREFIX@")
set(pc_prefix "\${CMAKE_INSTALL_PREFIX}")
if(WIN32)
    string(REGEX REPLACE "[^/]+" ".." pc_up "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
    set(pc_prefix "\\\${pcfiledir}/${pc_up}")
endif()
# libtavrin-host lives beside the module, a private library: hosts link it with a run path.
if(WIN32)
    set(TAVRIN_HOST_LINK_DIR "${CMAKE_INSTALL_LIBDIR}")
    set(TAVRIN_HOST_RPATH "")
else()
    set(TAVRIN_HOST_LINK_DIR "${TAVRIN_INSTALL_MODULEDIR}")
    set(TAVRIN_HOST_RPATH "-Wl,-rpath,\${libdir} ")
endif()
foreach(pc_name tavrin tavrin-host)
    set(pc_template "${CMAKE_BINARY_DIR}/generated/${pc_name}.pc.in")
    set(pc_file "${CMAKE_BINARY_DIR}/generated/${pc_name}.pc")
    configure_file("${CMAKE_CURRENT_LIST_DIR}/${pc_name}.pc.in" "${pc_template}" @ONLY)
    install(CODE "
        file(READ \"${pc_template}\" text)
        string(REPLACE \"@TAVRIN_PC_PREFIX@\" \"${pc_prefix}\" text \"\${text}\")
        file(WRITE \"${pc_file}\" \"\${text}\")
    ")
    install(FILES "${pc_file}" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endforeach()

install(FILES README.md docs/hosting.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES examples/CMakeLists.txt examples/minimal_host.cpp
        DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")

if(NOT WIN32)
    # Debian's copyright file and a changelog, compressed without a time stamp.
    set(changelog "${CMAKE_BINARY_DIR}/generated/debian/changelog.Debian")
    configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in" "${changelog}" @ONLY)
    add_custom_command(OUTPUT "${changelog}.gz" COMMAND gzip -9nkf "${changelog}"
                       DEPENDS "${changelog}" VERBATIM)
    add_custom_target(tavrin_debian_changelog ALL DEPENDS "${changelog}.gz")
    install(FILES "${CMAKE_CURRENT_LIST_DIR}/debian/copyright" "${changelog}.gz"
            DESTINATION "${CMAKE_INSTALL_DOCDIR}")
endif()
