include_guard(GLOBAL)
# The stand-in plug-in whose tracker only reports its start: the road around
# the tracker, for the allocation test and the benchmarks (included by both).
add_library(kxv_standin MODULE ${CMAKE_SOURCE_DIR}/tests/support/StandInPlugIn.cpp)
target_include_directories(kxv_standin PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(kxv_standin PRIVATE KXV_REAL_PLUGIN="$<TARGET_FILE:kxvision>")
target_link_libraries(kxv_standin PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(kxv_standin PROPERTIES
  PREFIX "" OUTPUT_NAME kxvision SUFFIX ".dll"
  CXX_VISIBILITY_PRESET hidden
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-modules/kxv_standin)
add_dependencies(kxv_standin kxvision)
rastova_version_note(kxv_standin 10.0.0.0)
rastova_warnings(kxv_standin)
