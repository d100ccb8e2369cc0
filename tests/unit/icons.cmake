# Icons: the committed images, the icon-file reader and the icon-decode build tool.
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
tessfold_unit_test(icons_test
  SOURCES icons_images_test.cpp icons_ico_file_test.cpp
  LIBS tessfold_icons tessfold_ico_file PNG::PNG ZLIB::ZLIB)
target_compile_definitions(icons_test PRIVATE
  TESSFOLD_ICONS_DIR="${PROJECT_SOURCE_DIR}/icons"
  TESSFOLD_ICON_DECODE="$<TARGET_FILE:icon-decode>")
add_dependencies(icons_test icon-decode)

# Resources: the resource section of the cross-built executable, read with pefile. The first
# python3 that can import it is used; without one the tests fail on the import.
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
    icons IconTest
    version_block VersionBlockTest
    manifest ManifestTest)
while(resources_cases)
  list(POP_FRONT resources_cases name class)
  add_test(NAME resources.${name}
           COMMAND ${TESSFOLD_PEFILE_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/resources_pe_test.py
                   --exe ${TESSFOLD_RESOURCES_EXE} --ico ${TESSFOLD_ICON_FILE}
                   --product-name ${TESSFOLD_PRODUCT_NAME} --version ${TESSFOLD_VERSION}
                   --identifier ${TESSFOLD_IDENTIFIER} ${class})
  set_tests_properties(resources.${name} PROPERTIES LABELS unit)
endwhile()
