# The programs never link code from tests/: every target made under src/ is followed through
# its link libraries, and configuring stops when one of them was made under tests/ (a stand-in
# or fixture that slipped into the product). And the libraries under src/ depend one way only:
# each has a layer, and links only libraries of lower layers. Called at the end of the top-level
# CMakeLists.

# The layers, lowest first: the shared helpers; signal processing, the wire and the sound card
# seam; the voice path; the station and the reflector; what builds on those (the repeater takes
# the station's beeps, the web page the reflector's snapshot, the window the station).
set(_TOLVEN_SCHICHTEN
  "tolven_gemein=0"
  "tolven_dsp=1" "tolven_netz=1" "tolven_portaudio=1"
  "tolven_stimme=2"
  "tolven_sprechstelle=3" "tolven_reflektor=3" "tolven_halt_macos_probe=3"
  "tolven_relais=4" "tolven_anzeige=4" "tolven_dovoderu=4"
  "tolven_fenster=5")

# What a target links, privately or for its users; without the generator expressions and
# CMake's own scope markers, which name no target here.
function(_tolven_gelinkt ziel aus)
  set(libs)
  foreach(art LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(mehr ${ziel} ${art})
    if(NOT mehr)
      continue()
    endif()
    foreach(lib ${mehr})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(lib AND NOT lib MATCHES "^(\\$<|::@)")
        list(APPEND libs ${lib})
      endif()
    endforeach()
  endforeach()
  set(${aus} ${libs} PARENT_SCOPE)
endfunction()

function(_tolven_schicht ziel aus)
  set(${aus} "" PARENT_SCOPE)
  foreach(eintrag ${_TOLVEN_SCHICHTEN})
    if(eintrag MATCHES "^${ziel}=([0-9]+)$")
      set(${aus} ${CMAKE_MATCH_1} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# A library under src/ without a layer stops configuring, so that a new one is placed on purpose.
function(_tolven_schichten_pruefen ziele)
  foreach(ziel ${ziele})
    get_target_property(typ ${ziel} TYPE)
    # Qt's resource objects are parts of the library they were made for.
    if(NOT typ MATCHES "LIBRARY$" OR ziel MATCHES "_resources_[0-9]+$")
      continue()
    endif()
    _tolven_schicht(${ziel} eigene)
    if(eigene STREQUAL "")
      message(FATAL_ERROR "${ziel} has no layer: add it to _TOLVEN_SCHICHTEN in cmake/reinheit.cmake")
    endif()
    _tolven_gelinkt(${ziel} libs)
    foreach(lib ${libs})
      _tolven_schicht("${lib}" andere)
      if(NOT andere STREQUAL "" AND NOT andere LESS eigene)
        message(FATAL_ERROR "${ziel} (layer ${eigene}) links ${lib} (layer ${andere}): "
                            "a library links only libraries of lower layers")
      endif()
    endforeach()
  endforeach()
endfunction()

function(_tolven_ziele_unter ordner aus)
  get_property(ziele DIRECTORY ${ordner} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(unter DIRECTORY ${ordner} PROPERTY SUBDIRECTORIES)
  foreach(u ${unter})
    _tolven_ziele_unter(${u} mehr)
    list(APPEND ziele ${mehr})
  endforeach()
  set(${aus} ${ziele} PARENT_SCOPE)
endfunction()

function(tolven_reinheit_pruefen)
  set(produkt)
  get_property(teile DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  foreach(teil ${teile})
    if(teil MATCHES "^${PROJECT_SOURCE_DIR}/src/")
      _tolven_ziele_unter(${teil} ziele)
      list(APPEND produkt ${ziele})
    endif()
  endforeach()
  _tolven_schichten_pruefen("${produkt}")
  foreach(start ${produkt})
    set(offen ${start})
    set(gesehen)
    while(offen)
      list(POP_FRONT offen ziel)
      if(ziel IN_LIST gesehen OR NOT TARGET ${ziel})
        continue()
      endif()
      list(APPEND gesehen ${ziel})
      get_target_property(echt ${ziel} ALIASED_TARGET)
      if(echt)
        set(ziel ${echt})
      endif()
      get_target_property(ort ${ziel} SOURCE_DIR)
      if(ort MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")
        message(FATAL_ERROR "${start} links ${ziel} from ${ort}: the programs never link code from tests/")
      endif()
      _tolven_gelinkt(${ziel} libs)
      list(APPEND offen ${libs})
    endwhile()
  endforeach()
endfunction()
