add_executable(e2e_window_api ${CMAKE_CURRENT_LIST_DIR}/window_api_cases.cpp)
target_link_libraries(e2e_window_api PRIVATE tessfold_e2e_harness)

foreach(case local_sweep geometry_matches_x11 monitors_match_randr cursor_matches_pointer
             window_manager_states focus_follows_active_window window_properties toggle_maximize
             toggle_maximize_fixed_size theme_follows_settings dashboard_refused bad_arguments)
  tessfold_e2e_case(window_api.${case} $<TARGET_FILE:e2e_window_api> ${case})
endforeach()
tessfold_e2e_case(window_api.theme_from_environment env GTK_THEME=Adwaita:dark
                  $<TARGET_FILE:e2e_window_api> theme_from_environment)

# These change the display itself (its monitor layout, its scale), so each gets a private one.
set(private_display env TESSFOLD_USE_DISPLAY=0 ${PROJECT_SOURCE_DIR}/tools/with-display)
tessfold_e2e_case(window_api.monitor_layout ${private_display} sh -c
                  "xrandr --setmonitor right-half 960/254x1080/286+960+0 screen >/dev/null && exec \"$0\" monitor_layout"
                  $<TARGET_FILE:e2e_window_api>)
tessfold_e2e_case(window_api.scaled_display ${private_display} env GDK_SCALE=2
                  $<TARGET_FILE:e2e_window_api> scaled_display)
