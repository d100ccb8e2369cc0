# The bridge scripts of every document, assembled from the embedded page scripts.
add_library(casement_page_scripts STATIC ${CMAKE_CURRENT_LIST_DIR}/page_scripts.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/page_scripts.hpp)
target_include_directories(casement_page_scripts PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(casement_page_scripts PUBLIC nlohmann_json::nlohmann_json
                                            PRIVATE casement_scripts)
