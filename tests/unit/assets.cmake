# The embedded asset table and the local origin's serving rules. Both compare against the
# front-end files the table was packed from.
tessfold_unit_test(assets_test
  SOURCES assets_embedded_test.cpp
  LIBS tessfold_assets)
tessfold_unit_test(local_origin_test
  SOURCES local_origin_serving_test.cpp local_origin_sniff_test.cpp
  LIBS casement_local_origin tessfold_assets)
set(frontend_tests assets_test local_origin_test)
# The packer's hash source against OpenSSL, on the machine that runs the packer.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  tessfold_unit_test(assets_hash_test SOURCES assets_hash_test.cpp
                     LIBS tessfold_assets OpenSSL::Crypto)
  list(APPEND frontend_tests assets_hash_test)
endif()
foreach(test IN LISTS frontend_tests)
  target_compile_definitions(${test} PRIVATE TESSFOLD_FRONTEND_DIR="${PROJECT_SOURCE_DIR}/dist")
endforeach()
