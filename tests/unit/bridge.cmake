# The platform-free request layer: scheme requests, channel messages and replies.
tessfold_unit_test(bridge_request_test SOURCES bridge_request_test.cpp LIBS casement)
# The order calls run in while some are read away from the main thread.
tessfold_unit_test(bridge_call_order_test SOURCES bridge_call_order_test.cpp LIBS casement)
