# The Windows build's own parts: a C++ runtime linked into every file, and the Wine wrapper that
# runs its programs.

# The stream-call guard links its exception record by hand (platform/win32/seh_guard.S).
enable_language(ASM)

# Programs and tests run through the wrapper; it keeps the Wine prefix inside the build folder.
set(TAVRIN_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.in" "${CMAKE_BINARY_DIR}/wine-run" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run")

# Every program and DLL of the build carries its own C++ runtime: libstdc++, libgcc and, with
# the posix thread model of the programs and tests, winpthread, all linked statically (the
# module's runtime is the win32 model's, host/CMakeLists.txt). An editor loads tavrin.dll from a
# plug-in folder of its own, where Windows never looks for the DLLs it imports, and a runtime
# DLL of the same name that the process already holds may be another build. What a file then
# imports is Windows' own DLLs alone; tests/identity/check_imports.py reads every import table.
add_link_options(-static)
