# Locates the third-party libraries. OpenCV is found module by module from its
# headers and libraries, so the per-module Debian packages are enough.

find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libswresample libavutil)
pkg_check_modules(SYSTEMD IMPORTED_TARGET libsystemd)

find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
add_library(rastova_opencv INTERFACE)
target_include_directories(rastova_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
foreach(module core imgproc video objdetect)
  find_library(OPENCV_${module}_LIBRARY opencv_${module} REQUIRED)
  target_link_libraries(rastova_opencv INTERFACE ${OPENCV_${module}_LIBRARY})
endforeach()
add_library(Rastova::OpenCV ALIAS rastova_opencv)

# Tests and benchmarks only: reading sample photos and videos; the product
# itself never decodes through OpenCV.
if(RASTOVA_TESTS OR RASTOVA_BENCH)
  add_library(rastova_opencv_samples INTERFACE)
  foreach(module imgcodecs videoio)
    find_library(OPENCV_${module}_LIBRARY opencv_${module} REQUIRED)
    target_link_libraries(rastova_opencv_samples INTERFACE ${OPENCV_${module}_LIBRARY})
  endforeach()
  target_link_libraries(rastova_opencv_samples INTERFACE rastova_opencv)
  # The sample photos and videos scripts/install-deps fetches: one folder
  # for every build lane, by default the one the script fills, or the
  # RASTOVA_DATA_DIR both were given. A test run may name another in the
  # same variable (see tests/support/SampleData.h).
  if(DEFINED ENV{RASTOVA_DATA_DIR})
    set(data_dir "$ENV{RASTOVA_DATA_DIR}")
  else()
    set(data_dir "${PROJECT_SOURCE_DIR}/build/data")
  endif()
  set(RASTOVA_DATA_DIR "${data_dir}" CACHE PATH "Folder of the sample photos and videos")
  target_compile_definitions(rastova_opencv_samples INTERFACE RASTOVA_DATA_DIR="${RASTOVA_DATA_DIR}")
  add_library(Rastova::OpenCVSamples ALIAS rastova_opencv_samples)
endif()

if(RASTOVA_TESTS)
  find_package(GTest REQUIRED)
endif()
if(RASTOVA_BENCH)
  find_package(benchmark REQUIRED)
endif()
