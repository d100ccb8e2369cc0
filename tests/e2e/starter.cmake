add_executable(e2e_starter ${CMAKE_CURRENT_LIST_DIR}/starter_cases.cpp)
target_link_libraries(e2e_starter PRIVATE tessfold_e2e_harness)

# Screenshots of the page in both modes are kept in the build folder. Without compositing the
# engine paints into the X window itself, so a screenshot shows the page.
foreach(case page_and_style greet_with_keyboard_and_mouse logo_link_opens_outside dark_mode)
  tessfold_e2e_case(starter.${case} env TESSFOLD_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots
                    WEBKIT_DISABLE_COMPOSITING_MODE=1
                    ${CMAKE_CURRENT_LIST_DIR}/with_recording_handler.sh $<TARGET_FILE:e2e_starter> ${case})
endforeach()
