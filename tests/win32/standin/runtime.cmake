# The WebView2 stand-in runtime: EmbeddedBrowserWebView.dll over a headless Chromium, which the
# cases install into their Wine prefix as the runtime's version folder. Test infrastructure
# only: nothing of it is part of the program or its installer.
add_library(standin_runtime SHARED
            ${CMAKE_CURRENT_LIST_DIR}/accounts.cpp ${CMAKE_CURRENT_LIST_DIR}/devtools.cpp
            ${CMAKE_CURRENT_LIST_DIR}/resources.cpp ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
            ${CMAKE_CURRENT_LIST_DIR}/view_window.cpp)
target_include_directories(standin_runtime PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(standin_runtime PRIVATE nlohmann_json::nlohmann_json tl::expected ws2_32 ole32
                                              shlwapi crypt32 bcrypt windowscodecs gdi32 user32 uuid)
# Linked statically, so under Wine it needs only system DLLs.
target_link_options(standin_runtime PRIVATE -static)
set_target_properties(standin_runtime PROPERTIES PREFIX "" OUTPUT_NAME EmbeddedBrowserWebView
                                                 RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/standin
                                                 ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/standin)
