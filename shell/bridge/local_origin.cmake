# The local origin's serving rules: platform-free, so every backend calls the same function.
add_library(casement_local_origin STATIC
            ${CMAKE_CURRENT_LIST_DIR}/local_origin.cpp
            ${CMAKE_CURRENT_LIST_DIR}/mime_sniff.cpp)
# SecuritySettings is header-only, so the configuration headers are all this needs.
target_include_directories(casement_local_origin PUBLIC ${PROJECT_SOURCE_DIR})
