# The path, opener, image, resources and app plugins, without a display.
tessfold_unit_test(plugins_test
  SOURCES plugins_path_test.cpp plugins_app_test.cpp plugins_opener_test.cpp
  LIBS casement)
# The image cases build their PNGs with zlib and compare with what gdk-pixbuf decodes; the
# folders case reads the GTK backend's GLib look-ups.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(ZLIB REQUIRED)
  tessfold_unit_test(plugins_image_test SOURCES plugins_image_test.cpp LIBS casement ZLIB::ZLIB)
  tessfold_unit_test(gtk_dirs_test SOURCES gtk_dirs_test.cpp LIBS casement)
endif()
