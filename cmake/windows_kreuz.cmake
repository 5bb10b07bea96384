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
  endforeach()
  file(WRITE ${_fremd}/cmake/GTestConfig.cmake "set(GTest_FOUND TRUE)\n")
  set(GTest_DIR ${_fremd}/cmake CACHE PATH "" FORCE)
  # The test programs are listed when they run under Wine, not while building.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
