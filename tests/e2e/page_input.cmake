add_executable(e2e_page_input ${CMAKE_CURRENT_LIST_DIR}/page_input_cases.cpp)
target_link_libraries(e2e_page_input PRIVATE tessfold_e2e_harness)
foreach(case lone_surrogates_scheme lone_surrogates_channel payloads_scheme payloads_channel
             lone_surrogates_event bounds calls_keep_their_order)
  tessfold_e2e_case(page_input.${case} $<TARGET_FILE:e2e_page_input> ${case})
endforeach()
