# Libraries compiled from Debian's own source packages, which tools/install-deps fetches
# (tools/fetch-debian-source) into a cache outside the tree. Included by the top-level
# CMakeLists.txt (simdjson in the Linux build) and by tools/windows-libraries.cmake.

if(DEFINED ENV{TESSFOLD_CACHE_DIR})
  set(tessfold_cache $ENV{TESSFOLD_CACHE_DIR})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(tessfold_cache $ENV{XDG_CACHE_HOME}/tessfold)
else()
  set(tessfold_cache $ENV{HOME}/.cache/tessfold)
endif()

# Where tools/fetch-debian-source left an unpacked source package: `var` names the cache
# variable that holds the folder, `expected` a file the folder must hold.
function(tessfold_debian_source package var expected)
  set(default_source "")
  if(EXISTS ${tessfold_cache}/${package}/source-dir)
    file(STRINGS ${tessfold_cache}/${package}/source-dir default_source LIMIT_COUNT 1)
  endif()
  set(${var} "${default_source}" CACHE PATH
      "Debian's ${package} source, unpacked (tools/fetch-debian-source prints it)")
  if(NOT EXISTS "${${var}}/${expected}")
    message(FATAL_ERROR "No ${package} source for this build; run tools/install-deps "
                        "(it runs tools/fetch-debian-source)")
  endif()
endfunction()

# simdjson from its own single-file form, as Debian's source ships it, as a static library
# behind the target name its CMake package would give (simdjson::simdjson).
function(tessfold_static_simdjson)
  tessfold_debian_source(simdjson TESSFOLD_SIMDJSON_SOURCE_DIR singleheader/simdjson.cpp)
  add_library(tessfold_simdjson STATIC ${TESSFOLD_SIMDJSON_SOURCE_DIR}/singleheader/simdjson.cpp)
  target_include_directories(tessfold_simdjson SYSTEM PUBLIC
                             ${TESSFOLD_SIMDJSON_SOURCE_DIR}/singleheader)
  target_compile_definitions(tessfold_simdjson PUBLIC SIMDJSON_THREADS_ENABLED=1)
  # Their code, their warnings: ours stay errors, theirs are not shown.
  target_compile_options(tessfold_simdjson PRIVATE -w)
  add_library(simdjson::simdjson ALIAS tessfold_simdjson)
endfunction()
