# The page side of the command bridge (scripts/), run in a fake page with node's test runner.
foreach(suite IN ITEMS core transport plugins)
  add_test(NAME js.bridge_${suite}
           COMMAND ${NODE_EXECUTABLE} --test ${CMAKE_CURRENT_SOURCE_DIR}/bridge_${suite}.test.js)
  set_tests_properties(js.bridge_${suite} PROPERTIES LABELS js TIMEOUT 60)
endforeach()

# The scripts exactly as the shell assembles them, printed by a small native tool.
add_test(NAME js.bridge_assembly
         COMMAND ${NODE_EXECUTABLE} --test ${CMAKE_CURRENT_SOURCE_DIR}/bridge_assembly.test.js)
set_tests_properties(js.bridge_assembly PROPERTIES
  LABELS js TIMEOUT 60
  ENVIRONMENT "CASEMENT_PAGE_SCRIPTS_DUMP=$<TARGET_FILE:casement_page_scripts_dump>")
