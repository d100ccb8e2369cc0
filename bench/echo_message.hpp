#pragma once

// The bare floor of the message channel, shared by the benchmarks: a message handler with
// reply that answers every message with a fixed string, in the sender's own script context.

#include <webkit2/webkit2.h>

namespace tessfold::bench {

inline gboolean on_echo_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer) noexcept {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "Hello, bench!");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace tessfold::bench
