# Debian's hardening for every program built here, as dpkg-buildflags gives it a package: checked
# string and memory functions, stack canaries, and a relocation table that is read-only once the
# program has started. Fortification needs an optimised build and gets in the way of the
# sanitizers, so it is left out of the debug build and of the sanitizer presets.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

add_compile_options(-fstack-protector-strong)
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
