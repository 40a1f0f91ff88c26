# Fails when a source file includes from a layer above its own.
#   cmake -DROOT=<source dir> -P CheckLayers.cmake
# platform/ sees only platform/; lib/ sees lib/ and platform/; a plug-in sees
# platform/ and, of the library, only the shared vision interface header;
# the command-line tools stand beside the application and see lib/ and
# platform/, never app/. Inside lib/, the tracking step stands above view,
# canvas and vision: no unit of the library includes it.

set(shared_interface "lib/vision/KXVisionInterfaces.h")

# check_layer(<folder> <regex of forbidden include paths>)
function(check_layer layer forbidden)
  file(GLOB_RECURSE sources "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.hpp"
       "${ROOT}/${layer}/*.cpp" "${ROOT}/${layer}/*.c" "${ROOT}/${layer}/*.in")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" header "${line}")
      if(header MATCHES "${forbidden}" AND NOT (layer STREQUAL "plugins" AND header STREQUAL shared_interface))
        set_property(GLOBAL APPEND PROPERTY layer_violations "${source}: ${header}")
      endif()
    endforeach()
  endforeach()
endfunction()

check_layer(platform "^(lib|app|plugins)/")
check_layer(lib "^(app|plugins)/")
check_layer(plugins "^(app|lib)/")
check_layer(tools "^(app|plugins)/")
foreach(unit core settings vision bitmap canvas capture view)
  check_layer(lib/${unit} "^lib/tracking/")
endforeach()

get_property(violations GLOBAL PROPERTY layer_violations)
if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes against the layer order (platform < lib < app; "
                      "lib/tracking above the rest of lib; "
                      "plug-ins see platform and ${shared_interface} only):\n  ${text}")
endif()
