# Fails when a source file includes from a layer above its own.
#   cmake -DROOT=<source dir> -P CheckLayers.cmake
# platform/ sees only platform/; lib/ sees lib/ and platform/; a plug-in sees
# platform/ and, of the library, only the shared vision interface header;
# the command-line tools stand beside the application and see lib/ and
# platform/, never app/.
#
# Inside lib/ the units point one way too: core, then settings; vision and
# bitmap above them; canvas above bitmap; capture above bitmap; view above
# capture and canvas; tracking above view, canvas and vision; the start-up
# and shut-down routines (startup/), which load the plug-ins, above vision
# and canvas.
#
# A *_p.h is private to its folder: product code includes it only from
# there. The tests and benchmarks look inside the units they measure.

set(shared_interface "lib/vision/KXVisionInterfaces.h")

function(sources_of folder out)
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp"
       "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.c" "${ROOT}/${folder}/*.in")
  set(${out} "${sources}" PARENT_SCOPE)
endfunction()

function(included_headers source out)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(headers "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" header "${line}")
    list(APPEND headers "${header}")
  endforeach()
  set(${out} "${headers}" PARENT_SCOPE)
endfunction()

function(add_violation text)
  set_property(GLOBAL APPEND PROPERTY layer_violations "${text}")
endfunction()

# check_layer(<folder> <regex of forbidden include paths>)
function(check_layer layer forbidden)
  sources_of("${layer}" sources)
  foreach(source IN LISTS sources)
    included_headers("${source}" headers)
    foreach(header IN LISTS headers)
      if(header MATCHES "${forbidden}" AND NOT (layer STREQUAL "plugins" AND header STREQUAL shared_interface))
        add_violation("${source}: ${header}")
      endif()
    endforeach()
  endforeach()
endfunction()

# check_unit(<lib unit> <units above it...>)
function(check_unit unit)
  list(JOIN ARGN "|" above)
  check_layer("lib/${unit}" "^lib/(${above})/")
endfunction()

# check_private_headers(<folder>)
function(check_private_headers layer)
  sources_of("${layer}" sources)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${ROOT}" "${source}")
    get_filename_component(folder "${relative}" DIRECTORY)
    included_headers("${source}" headers)
    foreach(header IN LISTS headers)
      if(NOT header MATCHES "_p\\.h$")
        continue()
      endif()
      get_filename_component(header_folder "${header}" DIRECTORY)
      # A bare name is looked up beside the source.
      if(NOT header_folder STREQUAL "" AND NOT header_folder STREQUAL folder)
        add_violation("${source}: ${header} (private to ${header_folder})")
      endif()
    endforeach()
  endforeach()
endfunction()

check_layer(platform "^(lib|app|plugins)/")
check_layer(lib "^(app|plugins)/")
check_layer(plugins "^(app|lib)/")
check_layer(tools "^(app|plugins)/")

check_unit(core settings vision bitmap canvas capture view tracking startup)
check_unit(settings vision bitmap canvas capture view tracking startup)
check_unit(vision bitmap canvas capture view tracking startup)
check_unit(bitmap canvas capture view tracking startup)
check_unit(canvas capture view tracking startup)
check_unit(capture canvas view tracking startup)
check_unit(view tracking startup)
check_unit(tracking startup)
check_unit(startup capture view tracking)

foreach(layer IN ITEMS app lib platform plugins tools)
  check_private_headers("${layer}")
endforeach()

get_property(violations GLOBAL PROPERTY layer_violations)
if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes against the layer order (platform < lib < app; "
                      "plug-ins see platform and ${shared_interface} only; inside lib "
                      "core < settings < vision, bitmap < canvas, capture < view < tracking, "
                      "and startup above vision and canvas; a *_p.h only from its folder):\n  ${text}")
endif()
