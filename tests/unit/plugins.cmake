# The path, image, resources and app plugins, without a display.
find_package(ZLIB REQUIRED)
tessfold_unit_test(plugins_test
  SOURCES plugins_path_test.cpp plugins_image_test.cpp plugins_app_test.cpp
  LIBS casement ZLIB::ZLIB)
