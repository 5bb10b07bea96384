# The Windows program: its icon and version in the resources, and beside it (in the build
# folder, so that it runs there under Wine, and in the installation) the Qt DLLs, the windows
# platform plugin and the C++ runtime that Qt's DLLs were linked against, all stripped.

# The icon comes from the SVG through dovoderu-symbol of the build for this machine.
set(TOLVEN_SYMBOL_WERKZEUG ${PROJECT_SOURCE_DIR}/build/default/src/dovoderu/dovoderu-symbol
  CACHE FILEPATH "dovoderu-symbol of the build for this machine (makes the Windows icon)")
if(NOT EXISTS ${TOLVEN_SYMBOL_WERKZEUG})
  message(FATAL_ERROR "${TOLVEN_SYMBOL_WERKZEUG} is missing: "
    "cmake --build --preset default --target dovoderu-symbol makes it")
endif()
set(_symbol ${CMAKE_CURRENT_BINARY_DIR}/dovoderu.ico)
add_custom_command(OUTPUT ${_symbol}
  COMMAND ${TOLVEN_SYMBOL_WERKZEUG} ${PROJECT_SOURCE_DIR}/packaging/dovoderu.svg ${_symbol}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/dovoderu.svg ${TOLVEN_SYMBOL_WERKZEUG}
  COMMENT "Windows icon from dovoderu.svg")
add_custom_target(dovoderu_symbol DEPENDS ${_symbol})
set(TOLVEN_SYMBOL ${_symbol} CACHE INTERNAL "the Windows icon, for the installer")

set(SYMBOL ${_symbol})
configure_file(dovoderu.rc.in ${CMAKE_CURRENT_BINARY_DIR}/dovoderu.rc @ONLY)
target_sources(dovoderu PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/dovoderu.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/dovoderu.rc PROPERTIES OBJECT_DEPENDS ${_symbol})
add_dependencies(dovoderu dovoderu_symbol)

# What the program loads besides the system's DLLs: Qt's three and the runtime they import
# (objdump -p of each names them); the program runs from this folder under Wine in the tests.
set(_qt ${TOLVEN_QT_ORDNER})
set(_teile
  ${_qt}/bin/Qt6Core.dll
  ${_qt}/bin/Qt6Gui.dll
  ${_qt}/bin/Qt6Widgets.dll)
foreach(laufzeit libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${laufzeit}
    OUTPUT_VARIABLE _datei OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_datei}" OR NOT EXISTS "${_datei}")
    message(FATAL_ERROR "${laufzeit} of mingw-w64 not found (${_datei})")
  endif()
  list(APPEND _teile ${_datei})
endforeach()

set(_neben)
foreach(datei ${_teile} ${_qt}/plugins/platforms/qwindows.dll)
  cmake_path(GET datei FILENAME name)
  set(ziel ${CMAKE_CURRENT_BINARY_DIR}/${name})
  if(name STREQUAL "qwindows.dll")
    set(ziel ${CMAKE_CURRENT_BINARY_DIR}/platforms/${name})
  endif()
  add_custom_command(OUTPUT ${ziel}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/platforms
    COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${ziel} ${datei}
    DEPENDS ${datei}
    COMMENT "${name} beside dovoderu.exe")
  list(APPEND _neben ${ziel})
endforeach()
add_custom_target(dovoderu_neben DEPENDS ${_neben})
add_dependencies(dovoderu dovoderu_neben)

set(_platforms ${_neben})
list(FILTER _platforms INCLUDE REGEX "/platforms/")
list(FILTER _neben EXCLUDE REGEX "/platforms/")
install(TARGETS dovoderu RUNTIME DESTINATION .)
install(FILES ${_neben} DESTINATION .)
install(FILES ${_platforms} DESTINATION platforms)
# Qt's copyright as Debian states it for qt6-base, and the licence texts it refers to.
install(FILES /usr/share/doc/libqt6core6/copyright DESTINATION lizenzen/qt RENAME copyright.txt)
install(FILES /usr/share/common-licenses/LGPL-3 DESTINATION lizenzen/qt RENAME LGPL-3.txt)
install(FILES /usr/share/common-licenses/GPL-3 DESTINATION lizenzen/qt RENAME GPL-3.txt)

# DejaVu Sans from Debian's fonts-dejavu-core in the folder schriften beside the program: the
# face the window takes where Windows' own is missing (schrift_windows.cpp), Wine included.
set(_dejavu /usr/share/fonts/truetype/dejavu)
set(_schriften)
foreach(name DejaVuSans.ttf DejaVuSans-Bold.ttf)
  if(NOT EXISTS ${_dejavu}/${name})
    message(FATAL_ERROR "${_dejavu}/${name} is missing (Debian package fonts-dejavu-core)")
  endif()
  set(ziel ${CMAKE_CURRENT_BINARY_DIR}/schriften/${name})
  add_custom_command(OUTPUT ${ziel}
    COMMAND ${CMAKE_COMMAND} -E copy ${_dejavu}/${name} ${ziel}
    DEPENDS ${_dejavu}/${name}
    COMMENT "${name} beside dovoderu.exe")
  list(APPEND _schriften ${ziel})
endforeach()
add_custom_target(dovoderu_schriften DEPENDS ${_schriften})
add_dependencies(dovoderu dovoderu_schriften)
install(FILES ${_schriften} DESTINATION schriften)
install(FILES /usr/share/doc/fonts-dejavu-core/copyright DESTINATION lizenzen/dejavu
  RENAME copyright.txt)

# PortAudio and the codec libraries beside the program in the build folder too.
tolven_windows_dlls(dovoderu)
