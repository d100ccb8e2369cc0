add_executable(e2e_bridge ${CMAKE_CURRENT_LIST_DIR}/bridge_cases.cpp)
target_link_libraries(e2e_bridge PRIVATE tessfold_e2e_harness)

foreach(case remote_calls local_calls wrong_key blocked_scheme malformed_requests dashboard_refuses_every_plugin_command many_calls drag_region links_local links_remote)
  tessfold_e2e_case(bridge.${case} ${CMAKE_CURRENT_LIST_DIR}/with_recording_handler.sh
                    $<TARGET_FILE:e2e_bridge> ${case})
endforeach()
