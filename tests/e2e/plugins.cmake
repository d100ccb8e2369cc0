# The path, image, resources and app plugins from a local page and from the dashboard.
add_executable(e2e_plugins ${CMAKE_CURRENT_LIST_DIR}/plugins_cases.cpp)
target_link_libraries(e2e_plugins PRIVATE tessfold_e2e_harness)
target_compile_definitions(e2e_plugins PRIVATE TESSFOLD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The path cases make a desktop of their own (XDG folders included) inside the process.
foreach(case path_local path_missing_dirs image_local app_local remote_refused)
  tessfold_e2e_case(plugins.${case} env XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/profiles/plugins_${case}
                    $<TARGET_FILE:e2e_plugins> ${case})
endforeach()
