# The page-script assembly: order, flags and how native values enter script text.
tessfold_unit_test(scripts_test
  SOURCES scripts_page_scripts_test.cpp
  LIBS casement_page_scripts)

# Prints the assembled scripts for the node tests in tests/js, which run them in a fake page.
add_executable(casement_page_scripts_dump scripts_dump.cpp)
target_link_libraries(casement_page_scripts_dump PRIVATE casement_page_scripts)
