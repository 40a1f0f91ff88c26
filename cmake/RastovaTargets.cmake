# Compiler settings shared by every target of our own.

# Every report of a sanitizer ends the test that caused it, so a lane fails
# instead of printing and passing.
if(RASTOVA_SANITIZE STREQUAL "address")
  set(sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(RASTOVA_SANITIZE STREQUAL "thread")
  set(sanitizer_flags -fsanitize=thread)
elseif(RASTOVA_SANITIZE)
  message(FATAL_ERROR "RASTOVA_SANITIZE is '${RASTOVA_SANITIZE}': use address, thread or nothing")
endif()
if(sanitizer_flags)
  add_compile_options(${sanitizer_flags} -fno-omit-frame-pointer)
  add_link_options(${sanitizer_flags})
endif()
# Fuzzing: all our code carries libFuzzer's coverage hooks; only the fuzz
# targets link libFuzzer itself.
if(RASTOVA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "RASTOVA_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  # The plug-in is a module linked with --no-undefined: with clang its
  # sanitizer symbols must come from the shared runtime, which the
  # executables then load from clang's own folder.
  if(sanitizer_flags)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                    OUTPUT_VARIABLE clang_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    add_link_options(-shared-libasan)
    list(APPEND CMAKE_BUILD_RPATH ${clang_runtime_dir})
  endif()
endif()

# Strict warnings apply to our own code only, never to third-party headers.
# They are errors unless the configuring user says otherwise
# (cmake --compile-no-warning-as-error).
function(rastova_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR ON)
endfunction()

# rastova_hot_sources(<target> <sources...>)
# Files whose plain loops the vectoriser speeds up a lot get -O3, but only in
# the build types that optimise at all, so that a Debug build stays debuggable.
function(rastova_hot_sources target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "$<$<CONFIG:Release,RelWithDebInfo>:-O3>")
endfunction()

set(RASTOVA_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# rastova_version_note(<target> <a.b.c.d>)
# Stamps a module with its four-part file version: a generated source puts an
# ELF note (owner "KXVersion", type 1, four 16-bit numbers) into the target,
# which platform/win/VersionNote.h reads back from the file.
function(rastova_version_note target version)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "rastova_version_note(${target}): '${version}' is not a.b.c.d")
  endif()
  foreach(i 1 2 3 4)
    if(CMAKE_MATCH_${i} GREATER 65535)
      message(FATAL_ERROR "rastova_version_note(${target}): part ${CMAKE_MATCH_${i}} exceeds 65535")
    endif()
    set(RASTOVA_VERSION_PART${i} ${CMAKE_MATCH_${i}})
  endforeach()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.c)
  configure_file(${RASTOVA_CMAKE_DIR}/VersionNote.c.in ${source} @ONLY)
  target_sources(${target} PRIVATE ${source})
endfunction()
