# What the Windows cross build takes from this Debian machine. The header-only libraries are
# reached through a folder of their own, so that no Linux system header gets into the build;
# GoogleTest is built from Debian's source package.

set(_fremd ${PROJECT_BINARY_DIR}/fremd)
file(MAKE_DIRECTORY ${_fremd}/include ${_fremd}/cmake)

function(_kopf_bibliothek paket ziel ordner)
  file(CREATE_LINK /usr/include/${ordner} ${_fremd}/include/${ordner} SYMBOLIC)
  file(WRITE ${_fremd}/cmake/${paket}Config.cmake
"if(NOT TARGET ${ziel})
  add_library(${ziel} INTERFACE IMPORTED)
  set_target_properties(${ziel} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_fremd}/include)
endif()
")
  set(${paket}_DIR ${_fremd}/cmake CACHE PATH "" FORCE)
endfunction()

_kopf_bibliothek(nlohmann_json nlohmann_json::nlohmann_json nlohmann)
_kopf_bibliothek(CLI11 CLI11::CLI11 CLI)
# The codec headers give the types and constants the adapters check; the libraries themselves
# are loaded at run time.
foreach(ordner opus codec2)
  file(CREATE_LINK /usr/include/${ordner} ${_fremd}/include/${ordner} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${_fremd}/include)

if(TOLVEN_TESTS)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(teil gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${teil})
      add_library(GTest::${teil} ALIAS ${teil})
    endif()
    # No debugger looks into GoogleTest under Wine; without debug information its one big
    # source file compiles in a quarter less time.
    target_compile_options(${teil} PRIVATE -g0)
  endforeach()
  file(WRITE ${_fremd}/cmake/GTestConfig.cmake "set(GTest_FOUND TRUE)\n")
  set(GTest_DIR ${_fremd}/cmake CACHE PATH "" FORCE)
  # The test programs are listed when they run under Wine, not while building.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

# The third-party DLLs that scripts/dritte/* build from Debian's sources into a cache outside
# the clone; scripts/windows passes their folders.
set(TOLVEN_WINDOWS_PORTAUDIO "" CACHE PATH "folder made by scripts/dritte/portaudio")
set(TOLVEN_WINDOWS_OPUS "" CACHE PATH "folder made by scripts/dritte/opus")
set(TOLVEN_WINDOWS_CODEC2 "" CACHE PATH "folder made by scripts/dritte/codec2")
foreach(ordner TOLVEN_WINDOWS_PORTAUDIO TOLVEN_WINDOWS_OPUS TOLVEN_WINDOWS_CODEC2)
  if(${ordner} AND NOT EXISTS ${${ordner}}/fertig)
    message(FATAL_ERROR "${ordner}: ${${ordner}} is no finished build of scripts/dritte")
  endif()
endforeach()
if(TOLVEN_WINDOWS_PORTAUDIO)
  add_library(tolven_portaudio_windows SHARED IMPORTED GLOBAL)
  set_target_properties(tolven_portaudio_windows PROPERTIES
    IMPORTED_LOCATION ${TOLVEN_WINDOWS_PORTAUDIO}/bin/portaudio.dll
    IMPORTED_IMPLIB ${TOLVEN_WINDOWS_PORTAUDIO}/lib/libportaudio.dll.a
    INTERFACE_INCLUDE_DIRECTORIES ${TOLVEN_WINDOWS_PORTAUDIO}/include)
endif()
set(TOLVEN_DLL_portaudio ${TOLVEN_WINDOWS_PORTAUDIO}/bin/portaudio.dll)
set(TOLVEN_DLL_opus ${TOLVEN_WINDOWS_OPUS}/bin/opus.dll)
set(TOLVEN_DLL_codec2 ${TOLVEN_WINDOWS_CODEC2}/bin/codec2.dll)

# Puts the named DLLs (portaudio, opus, codec2) beside a program of the build tree, where Windows and
# the codec loader look first. Without a name: all of them.
function(tolven_windows_dlls ziel)
  set(namen ${ARGN})
  if(NOT namen)
    set(namen portaudio opus codec2)
  endif()
  set(dateien)
  foreach(name ${namen})
    if(EXISTS ${TOLVEN_DLL_${name}})
      list(APPEND dateien ${TOLVEN_DLL_${name}})
    endif()
  endforeach()
  if(dateien)
    add_custom_command(TARGET ${ziel} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dateien} $<TARGET_FILE_DIR:${ziel}>)
  endif()
endfunction()

# Qt for the window: built from Debian's qt6-base source by scripts/dritte/qt into a cache
# outside the clone, found here through that script (which names the folder without building).
# Its tools (moc, uic, rcc) are this machine's own, of the same release.
if(TOLVEN_DESKTOP)
  set(TOLVEN_QT "" CACHE PATH "Qt for mingw-w64 (empty: the folder scripts/dritte/qt builds)")
  set(_qt ${TOLVEN_QT})
  if(NOT _qt)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/dritte/qt ordner
      OUTPUT_VARIABLE _qt OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(NOT EXISTS ${_qt}/fertig)
    message(FATAL_ERROR "Qt for mingw-w64 is not built yet (${_qt}): scripts/dritte/qt builds it, "
      "about 20 minutes on two cores; or configure with -DTOLVEN_DESKTOP=OFF")
  endif()
  set(TOLVEN_QT_ORDNER ${_qt})
  list(APPEND CMAKE_FIND_ROOT_PATH ${_qt})
  set(Qt6_DIR ${_qt}/lib/cmake/Qt6 CACHE PATH "" FORCE)
  execute_process(COMMAND dpkg -L qt6-base-dev OUTPUT_VARIABLE _qt_dateien)
  string(REGEX MATCH "[^\n]*/cmake/Qt6/Qt6Config.cmake" _qt_konfig "${_qt_dateien}")
  cmake_path(GET _qt_konfig PARENT_PATH _qt_konfig)
  cmake_path(GET _qt_konfig PARENT_PATH _qt_host_cmake)
  set(QT_HOST_PATH /usr CACHE PATH "" FORCE)
  set(QT_HOST_PATH_CMAKE_DIR ${_qt_host_cmake} CACHE PATH "" FORCE)
endif()

# The programs' resources (icon, version) are compiled by windres.
enable_language(RC)
