# A Windows program looks for its DLLs beside itself first. The installed bin/ gets, beside the
# library's DLL and the tool, the SQLite DLL and the MinGW-w64 runtime they were linked with, so
# that the folder runs as it is, wherever it is copied.
set(runtime_dlls "")
foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    # The compiler names the runtime it links with; a bare name back means it has none such.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
        list(APPEND runtime_dlls "${found}")
    endif()
endforeach()
# sqlite3.dll stands in the bin/ beside the lib/ that holds its import library.
get_filename_component(sqlite_lib_dir "${SQLite3_LIBRARY}" DIRECTORY)
find_file(MIXER_SESSION_SQLITE_DLL sqlite3.dll HINTS "${sqlite_lib_dir}/../bin"
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(MIXER_SESSION_SQLITE_DLL)
    list(APPEND runtime_dlls "${MIXER_SESSION_SQLITE_DLL}")
endif()
list(JOIN runtime_dlls "\n   " runtime_list)
message(STATUS "DLLs installed beside the library:\n   ${runtime_list}")
install(FILES ${runtime_dlls} DESTINATION ${CMAKE_INSTALL_BINDIR})
# `cmake --install --strip` strips installed targets only, not files copied as these are, and
# they carry their symbol tables and debug information (libstdc++-6.dll: 23.7 MB, 1.9 MB
# stripped): with --strip they are stripped as the targets are.
if(CMAKE_STRIP)
    foreach(dll IN LISTS runtime_dlls)
        get_filename_component(name "${dll}" NAME)
        set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}")
        install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"${installed}\" COMMAND_ERROR_IS_FATAL ANY)
endif()")
    endforeach()
endif()
