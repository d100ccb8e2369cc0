# The platform-free request layer: scheme requests, channel messages and replies.
tessfold_unit_test(bridge_request_test SOURCES bridge_request_test.cpp LIBS casement)
