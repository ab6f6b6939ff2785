# Cross-compiles for 64-bit Windows with Debian's mingw-w64. The "-posix"
# compilers use the POSIX thread model, which gives std::thread and
# std::mutex; the "-win32" ones do not have them in GCC 12.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TARN_MINGW_TRIPLET}-windres)

# Libraries and headers come from the mingw-w64 sysroot (and from the static
# libraries of scripts/windows-deps, added by cmake/windows-deps.cmake), never
# from the Linux system; programs run at build time are Linux ones.
set(CMAKE_FIND_ROOT_PATH /usr/${TARN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything is linked statically, the C++ runtime and winpthread included:
# a program started from a Downloads folder must not look up a DLL of ours
# beside itself, where anyone could have put one.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Release programs ship without their symbol tables.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
