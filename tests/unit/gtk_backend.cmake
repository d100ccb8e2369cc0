# Parts of the GTK backend that need no display.
if(NOT CMAKE_CROSSCOMPILING)
  tessfold_unit_test(gtk_large_buffers_test SOURCES gtk_large_buffers_test.cpp LIBS casement)
endif()
