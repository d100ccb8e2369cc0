add_executable(e2e_global_api ${CMAKE_CURRENT_LIST_DIR}/global_api_cases.cpp)
target_link_libraries(e2e_global_api PRIVATE tessfold_e2e_harness)

foreach(case same_object dialog_refused open_url_local open_url_remote namespaces_local namespaces_remote
             events_local window_events_local)
  tessfold_e2e_case(global_api.${case} ${CMAKE_CURRENT_LIST_DIR}/with_recording_handler.sh
                    $<TARGET_FILE:e2e_global_api> ${case})
endforeach()
