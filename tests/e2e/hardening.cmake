add_executable(e2e_hardening ${CMAKE_CURRENT_LIST_DIR}/hardening_cases.cpp)
target_link_libraries(e2e_hardening PRIVATE tessfold_e2e_harness)
# The page script that replaces built-ins, shared with the node cases.
target_compile_definitions(e2e_hardening PRIVATE
  TESSFOLD_KEY_TRAPS_JS="${PROJECT_SOURCE_DIR}/tests/js/key_traps.js")

foreach(case malformed_channel_messages malformed_scheme_requests key_hidden_scheme
             key_hidden_channel lookalike_hosts)
  tessfold_e2e_case(hardening.${case} $<TARGET_FILE:e2e_hardening> ${case})
endforeach()
# One case listens on port 80 of the loopback address; never two at once.
set_tests_properties(e2e.hardening.lookalike_hosts PROPERTIES RESOURCE_LOCK loopback_port_80)
