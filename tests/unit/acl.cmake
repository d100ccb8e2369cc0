# Access control: manifests, the expanded table, the runtime check and the opener scope.
tessfold_unit_test(acl_test
  SOURCES acl_data_test.cpp acl_check_test.cpp acl_wildcard_test.cpp acl_opener_scope_test.cpp
  LIBS tessfold_acl)

if(CMAKE_CROSSCOMPILING)
  return()  # acl-gen is the host build's tool, tested there
endif()
# acl-gen must stop the build on bad data. Each folder under fixtures/acl/bad holds one fault
# and the message it must produce.
file(GLOB acl_bad_fixtures LIST_DIRECTORIES true CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/acl/bad/*)
foreach(fixture IN LISTS acl_bad_fixtures)
  if(NOT IS_DIRECTORY ${fixture})
    continue()
  endif()
  get_filename_component(fault ${fixture} NAME)
  add_test(NAME acl_gen_rejects_${fault}
           COMMAND ${CMAKE_COMMAND} -DGEN=$<TARGET_FILE:acl-gen> -DFIXTURE=${fixture}
                   -DOUT=${CMAKE_CURRENT_BINARY_DIR}/acl_gen_${fault}.cpp
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/acl/expect_failure.cmake)
  set_tests_properties(acl_gen_rejects_${fault} PROPERTIES LABELS unit)
endforeach()
