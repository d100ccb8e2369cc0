# The embedded asset table and the local origin's serving rules. Both compare against the
# front-end files the table was packed from.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
tessfold_unit_test(assets_test
  SOURCES assets_embedded_test.cpp
  LIBS tessfold_assets OpenSSL::Crypto)
tessfold_unit_test(local_origin_test
  SOURCES local_origin_serving_test.cpp local_origin_sniff_test.cpp
  LIBS casement_local_origin tessfold_assets)
foreach(test IN ITEMS assets_test local_origin_test)
  target_compile_definitions(${test} PRIVATE TESSFOLD_FRONTEND_DIR="${PROJECT_SOURCE_DIR}/dist")
endforeach()
