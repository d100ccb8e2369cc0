# The global page API (scripts/global/), run in a fake page with node's test runner.
foreach(suite IN ITEMS core commands mocks dialog_opener)
  add_test(NAME js.global_${suite}
           COMMAND ${NODE_EXECUTABLE} --test ${CMAKE_CURRENT_SOURCE_DIR}/global_${suite}.test.js)
  set_tests_properties(js.global_${suite} PROPERTIES LABELS js TIMEOUT 60)
endforeach()
