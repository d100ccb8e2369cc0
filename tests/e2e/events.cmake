add_executable(e2e_events ${CMAKE_CURRENT_LIST_DIR}/events_cases.cpp)
target_link_libraries(e2e_events PRIVATE tessfold_e2e_harness)

foreach(case emit_and_targets unlisten_and_reload resize_and_move focus_and_theme file_drop
             close_requested close_with_stuck_page dashboard_refused)
  tessfold_e2e_case(events.${case} env XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/profiles/events-${case}
                    $<TARGET_FILE:e2e_events> ${case})
endforeach()
tessfold_e2e_case(events.resize_and_move_scaled
                  env GDK_SCALE=2 XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/profiles/events-scaled
                  $<TARGET_FILE:e2e_events> resize_and_move)
