# Resources: the resource section and the imports of the cross-built tessfold-desktop.exe,
# read with pefile on the build machine. The first python3 that can import it is used;
# without one the tests fail on the import.
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()
function(tessfold_python_has_pefile result python)
  execute_process(COMMAND ${python} -c "import pefile" RESULT_VARIABLE failed
                  OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
find_program(TESSFOLD_PEFILE_PYTHON python3 VALIDATOR tessfold_python_has_pefile)
if(NOT TESSFOLD_PEFILE_PYTHON)
  set(TESSFOLD_PEFILE_PYTHON python3)
endif()
set(resources_cases
    executable ExecutableTest
    imports ImportsTest
    icons IconTest
    version_block VersionBlockTest
    manifest ManifestTest)
while(resources_cases)
  list(POP_FRONT resources_cases name class)
  add_test(NAME resources.${name}
           COMMAND ${TESSFOLD_PEFILE_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/resources_pe_test.py
                   --exe $<TARGET_FILE:tessfold-desktop> --ico ${TESSFOLD_ICON_FILE}
                   --product-name ${TESSFOLD_PRODUCT_NAME} --version ${TESSFOLD_VERSION}
                   --identifier ${TESSFOLD_IDENTIFIER} ${class})
  set_tests_properties(resources.${name} PROPERTIES LABELS unit)
endwhile()
