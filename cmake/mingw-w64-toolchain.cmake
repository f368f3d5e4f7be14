# Cross-building the Windows launcher with Debian's mingw-w64; included by the toolchain file
# of each target, which sets CMAKE_SYSTEM_PROCESSOR to the triplet's first part.
#
# The -posix compilers: the plain names use the win32 thread model, which has no std::thread.
# Everything is linked statically (libstdc++, libgcc, winpthread, zlib) so that the .exe
# imports system DLLs only; with the runtime DLLs missing it would exit without a word.
set(CMAKE_SYSTEM_NAME Windows)

set(MEROVEL_MINGW_TRIPLET ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER   ${MEROVEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MEROVEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${MEROVEL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MEROVEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)

# No build path in what is built: __FILE__ and the debug information name the sources relative
# to the source and the build tree (the later map wins for a build tree inside the source tree).
set(MEROVEL_PREFIX_MAPS "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.")
# A 64-bit time_t in the i686 build too, where mingw-w64 would give msvcrt's 32-bit one (time,
# mktime: _time32, _mktime32), which ends in January 2038. Zip entry times and unpack stamps
# are then taken with _time64 and _mktime64, as in the x86_64 build.
set(MEROVEL_TIME_BITS "-D__MINGW_USE_VC2005_COMPAT")
set(CMAKE_C_FLAGS_INIT "${MEROVEL_PREFIX_MAPS} ${MEROVEL_TIME_BITS}")
set(CMAKE_CXX_FLAGS_INIT "${MEROVEL_PREFIX_MAPS} ${MEROVEL_TIME_BITS}")
