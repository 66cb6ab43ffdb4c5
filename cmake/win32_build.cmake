# The Windows build's own parts: the Wine wrapper that runs its programs, and the runtime DLLs of
# the cross compiler copied beside tavrin.dll.

# The stream-call guard links its exception record by hand (platform/win32/seh_guard.S).
enable_language(ASM)

# Programs and tests run through the wrapper; it keeps the Wine prefix inside the build folder.
set(TAVRIN_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.in" "${CMAKE_BINARY_DIR}/wine-run" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run")

# libgcc and libstdc++ are linked as DLLs (see the toolchain file); the posix thread model also
# brings winpthread. The compiler knows where its own copies are.
set(runtime_copies "")
foreach(dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${dll}")
    endif()
    set(copy "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll}")
    add_custom_command(OUTPUT "${copy}" COMMAND "${CMAKE_COMMAND}" -E copy "${found}" "${copy}"
                       DEPENDS "${found}" COMMENT "Copying ${dll}" VERBATIM)
    list(APPEND runtime_copies "${copy}")
endforeach()
add_custom_target(tavrin_runtime_dlls ALL DEPENDS ${runtime_copies})

# Installed beside tavrin.dll and tavrin.exe. The compiler's copies carry full debugging
# information (libstdc++-6.dll is some 20 MB); an install with --strip, and so every package,
# strips them like the targets.
install(FILES ${runtime_copies} DESTINATION "${CMAKE_INSTALL_BINDIR}")
set(runtime_names "")
foreach(copy IN LISTS runtime_copies)
    get_filename_component(name "${copy}" NAME)
    list(APPEND runtime_names "${name}")
endforeach()
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(dll ${runtime_names})
            execute_process(COMMAND \"${CMAKE_STRIP}\"
                                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${dll}\"
                            RESULT_VARIABLE failed)
            if(failed)
                message(FATAL_ERROR \"cannot strip \${dll}\")
            endif()
        endforeach()
    endif()
")
