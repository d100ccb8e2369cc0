add_executable(e2e_engine_defaults ${CMAKE_CURRENT_LIST_DIR}/engine_defaults_cases.cpp)
target_link_libraries(e2e_engine_defaults PRIVATE tessfold_e2e_harness)

# Each case with a fresh profile; screenshots (the download bar) go to the build folder.
foreach(case failed_load_retries_when_server_starts try_again_reloads_at_once
             network_return_reloads_at_once
             crash_shows_page_and_reloads_once window_open_makes_a_popup window_open_loop_is_limited
             attachments_are_saved hundreds_of_downloads notification_prompt browser_keys
             window_open_after_awaited_request clipboard_prompt
             attachment_link_leaves_page_alone six_downloads_readable)
  tessfold_e2e_case(engine.${case}
                    env XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/profiles/engine.${case}
                    TESSFOLD_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots
                    WEBKIT_DISABLE_COMPOSITING_MODE=1
                    $<TARGET_FILE:e2e_engine_defaults> ${case})
endforeach()
