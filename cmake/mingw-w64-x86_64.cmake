# Cross-building dirsplit.exe for 64-bit Windows on Debian, with the POSIX
# thread variant of MinGW-w64 (g++-mingw-w64-x86-64-posix), and running the
# result under wine64 for the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)
set(CMAKE_STRIP ${mingw_prefix}-strip CACHE FILEPATH "strip for the target")
set(CMAKE_OBJDUMP ${mingw_prefix}-objdump CACHE FILEPATH "objdump for the target")

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable links the C and C++ runtimes and winpthread statically,
# so that it needs only the DLLs that come with Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian installs wine64 outside PATH.
find_program(DIRSPLIT_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(DIRSPLIT_WINE64 NAMES wine64)
find_program(DIRSPLIT_WINESERVER NAMES wineserver64 wineserver
             PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(DIRSPLIT_WINESERVER NAMES wineserver)

# ctest runs every .exe through wine64, in a prefix of the build's own and
# with a UTF-8 locale, so that non-ASCII arguments reach wmain intact.
# Wine's own messages are off: the tests read standard error byte for byte,
# and newer wine's loader reports passing failures there (err:module, as
# "alloc_tls_slot NtQueryInformationThread failed." under load). The test
# windows_program_starts runs the program once with err+module, so that a
# DLL that fails to load is reported rather than hidden behind a bare exit
# status. Wine gets a runtime folder of the build's own (made, mode 0700, by
# tests/wine_fixture.sh), whatever the session has: without one, newer
# wine's display drivers print an error on standard error too.
set(DIRSPLIT_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(DIRSPLIT_WINE_RUNTIME_DIR ${CMAKE_BINARY_DIR}/wine-runtime)
set(DIRSPLIT_WINE_ENV
    WINEPREFIX=${DIRSPLIT_WINEPREFIX} XDG_RUNTIME_DIR=${DIRSPLIT_WINE_RUNTIME_DIR}
    WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= LC_ALL=C.UTF-8)
set(CMAKE_CROSSCOMPILING_EMULATOR env ${DIRSPLIT_WINE_ENV} ${DIRSPLIT_WINE64})
