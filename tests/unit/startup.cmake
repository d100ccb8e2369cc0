tessfold_unit_test(startup_config_test SOURCES config_test.cpp LIBS tessfold_config tessfold_build_constants)
tessfold_unit_test(startup_shell_test SOURCES z85_test.cpp args_test.cpp LIBS casement)
tessfold_unit_test(startup_greet_test SOURCES greet_test.cpp LIBS tessfold_greet)
# The configuration thread's failure paths, and the dispatcher under hostile calls.
tessfold_unit_test(startup_thread_test SOURCES startup_thread_test.cpp app_dispatch_test.cpp
  LIBS tessfold_app tessfold_build_constants)
