# Icons: the committed images, the icon-file reader and the icon-decode build tool, with the
# host build that runs the tool.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
tessfold_unit_test(icons_test
  SOURCES icons_images_test.cpp icons_ico_file_test.cpp
  LIBS tessfold_icons tessfold_ico_file PNG::PNG ZLIB::ZLIB)
target_compile_definitions(icons_test PRIVATE
  TESSFOLD_ICONS_DIR="${PROJECT_SOURCE_DIR}/icons"
  TESSFOLD_ICON_DECODE="$<TARGET_FILE:icon-decode>")
add_dependencies(icons_test icon-decode)

