add_executable(e2e_window ${CMAKE_CURRENT_LIST_DIR}/window_cases.cpp)
target_link_libraries(e2e_window PRIVATE tessfold_e2e_harness X11)

# Every case runs with a fresh profile unless it needs a shared one.
foreach(case user_agent geometry devtools_and_zoom window_icon)
  tessfold_e2e_case(window.${case} env XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/profiles/${case}
                    $<TARGET_FILE:e2e_window> ${case})
endforeach()
tessfold_e2e_case(window.cookie_survives_restart
                  ${CMAKE_CURRENT_LIST_DIR}/restart_profile.sh $<TARGET_FILE:e2e_window> cookie_set cookie_check)

# The shipped program itself, and a variant whose dashboard URL does not parse.
tessfold_build_constants(tessfold_build_constants_broken "https://bad host/dashboard")
add_executable(tessfold-desktop-broken-config ${PROJECT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(tessfold-desktop-broken-config PRIVATE tessfold_app tessfold_build_constants_broken)
foreach(case close sigterm sigint broken_config)
  tessfold_e2e_case(program.${case} ${CMAKE_CURRENT_LIST_DIR}/program_exit.sh ${case}
                    $<TARGET_FILE:tessfold-desktop> $<TARGET_FILE:tessfold-desktop-broken-config>)
endforeach()
