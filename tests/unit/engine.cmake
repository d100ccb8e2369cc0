# The decisions behind the Linux engine's own defaults, which need no display.
if(CMAKE_CROSSCOMPILING)
  return()  # the GTK backend's policy, tested in the host build
endif()
tessfold_unit_test(engine_policy_test
  SOURCES engine_policy_test.cpp
  LIBS casement_gtk)
