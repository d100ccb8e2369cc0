# The WebView2 declarations against the interface facts, and the engine's platform-free
# choices: Windows only, run under Wine.
if(CMAKE_CROSSCOMPILING)
  tessfold_unit_test(webview2_test
    SOURCES webview2_test.cpp
    LIBS casement)
endif()
