add_executable(e2e_menu ${CMAKE_CURRENT_LIST_DIR}/menu_cases.cpp)
target_link_libraries(e2e_menu PRIVATE tessfold_e2e_harness)

# Screenshots (import) need the engine to draw without compositing; they land in this folder.
foreach(case local_sweep window_menu page_api popup_menu tray_icon tray_with_panel dashboard_refused bad_input
             deeper_than_the_bound)
  tessfold_e2e_case(menu.${case} env WEBKIT_DISABLE_COMPOSITING_MODE=1 $<TARGET_FILE:e2e_menu> ${case})
endforeach()
