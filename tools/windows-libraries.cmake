# Libraries of the Windows program, included by the top-level CMakeLists.txt in a cross build.
#
# - nlohmann/json and tl::expected are header-only: their Debian headers are reached through a
#   private include folder that links to them alone, so no other header of the build machine's
#   /usr/include can slip into the Windows build.
# - The Brotli decoder and simdjson are compiled from Debian's own source packages, which
#   tools/install-deps fetches (tools/fetch-debian-source) into a cache outside the tree.
# - The build-time tools (permission expansion, asset packer, icon check) come from a host
#   build, which exports them; this build imports them.

enable_language(RC)
# Windows 10 is the oldest system the program runs on; newer functions are looked up at run
# time where they matter.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN)

set(private_include ${PROJECT_BINARY_DIR}/private-include)
file(MAKE_DIRECTORY ${private_include})
foreach(header_dir IN ITEMS nlohmann tl)
  if(NOT IS_DIRECTORY /usr/include/${header_dir})
    message(FATAL_ERROR "/usr/include/${header_dir} is missing; run tools/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${header_dir} ${private_include}/${header_dir} SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${private_include})
add_library(tl::expected INTERFACE IMPORTED)
target_include_directories(tl::expected SYSTEM INTERFACE ${private_include})

include(${PROJECT_SOURCE_DIR}/tools/debian-source.cmake)

tessfold_debian_source(brotli TESSFOLD_BROTLI_SOURCE_DIR c/dec)
file(GLOB brotli_decoder_sources ${TESSFOLD_BROTLI_SOURCE_DIR}/c/common/*.c
     ${TESSFOLD_BROTLI_SOURCE_DIR}/c/dec/*.c)
add_library(tessfold_brotli_decoder STATIC ${brotli_decoder_sources})
target_include_directories(tessfold_brotli_decoder SYSTEM PUBLIC
                           ${TESSFOLD_BROTLI_SOURCE_DIR}/c/include)
# Their code, their warnings: ours stay errors, theirs are not shown.
target_compile_options(tessfold_brotli_decoder PRIVATE -w)

tessfold_static_simdjson()

set(TESSFOLD_HOST_TOOLS "${PROJECT_SOURCE_DIR}/build/ci/tessfold-host-tools.cmake" CACHE FILEPATH
    "The build-time tools a host build of this tree exported")
if(NOT EXISTS "${TESSFOLD_HOST_TOOLS}")
  message(FATAL_ERROR "No host tools at ${TESSFOLD_HOST_TOOLS}. Build them first: "
                      "cmake --preset ci && cmake --build --preset ci --target acl-gen "
                      "tessfold_asset_packer icon-decode packaging-record")
endif()
include(${TESSFOLD_HOST_TOOLS})
