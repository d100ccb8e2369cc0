# The menu and tray plugins' shared code, against fake desktops; no display.
tessfold_unit_test(menu_test
  SOURCES menu_plugin_test.cpp menu_accelerator_test.cpp menu_tray_test.cpp
  LIBS casement)
