# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler (POSIX threads variant). The
# programs run under Wine through scripts/windows/wine-run.sh, so CTest and gtest_discover_tests
# work as on Linux.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DMIXER_SESSION_WINDOWS_DEPS=<prefix printed by scripts/windows/deps.sh> ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_host}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_host}-windres)

# A build of this project names the dependency prefix (the presets take it from the environment);
# an empty or wrong one would surface later as a missing Boost or SQLite, so it stops here.
# Without the variable at all (deps.sh building GoogleTest) nothing is searched there.
if(DEFINED MIXER_SESSION_WINDOWS_DEPS AND NOT IS_DIRECTORY "${MIXER_SESSION_WINDOWS_DEPS}/stamps")
    message(FATAL_ERROR "MIXER_SESSION_WINDOWS_DEPS is '${MIXER_SESSION_WINDOWS_DEPS}', not a prefix "
            "made by scripts/windows/deps.sh: set it to what that script prints, e.g.\n"
            "  MIXER_SESSION_WINDOWS_DEPS=$(scripts/windows/deps.sh) && export MIXER_SESSION_WINDOWS_DEPS\n"
            "(with a preset, the variable comes from the environment).")
endif()
# The dependency prefix travels into try_compile projects too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MIXER_SESSION_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_host} ${MIXER_SESSION_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Boost.Filesystem and Boost.System are static libraries in the prefix (no CMake package files).
set(Boost_USE_STATIC_LIBS ON)
set(Boost_NO_BOOST_CMAKE ON)

get_filename_component(mixer_session_source_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
# The build folder holds the library's DLL; the prefix's bin/ holds sqlite3.dll.
set(CMAKE_CROSSCOMPILING_EMULATOR ${mixer_session_source_dir}/scripts/windows/wine-run.sh
    --path=${CMAKE_BINARY_DIR} --path=${MIXER_SESSION_WINDOWS_DEPS}/bin)
