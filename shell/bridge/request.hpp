#pragma once

// The platform-free half of the transport: what a backend hands over from its engine (a
// scheme request as method, address, headers and body; a channel message as text) and what
// it hands back (an HTTP answer, a reply text). A backend only moves these values between its
// engine and this layer; every decision about a request's shape is made here, once, for every
// platform. Nothing here throws on any input, and every text written back is valid UTF-8.
//
// Scheme requests (first choice of the page's transport):
//   POST <endpoint>/<percent-encoded command>, the endpoint being `ipc://localhost` on
//   WebKitGTK and `http(s)://ipc.localhost` on WebView2 (see `Platform`). Headers:
//   Content-Type (application/json or application/octet-stream), Casement-Callback and
//   Casement-Error (decimal 32-bit ids), Casement-Invoke-Key, and the engine's Origin.
//   OPTIONS gets the CORS preflight answer. A POST with the header Casement-Probe (the
//   WebView2 form's check that preflight answers reach the page) gets an empty answer at once.
//   A request that the engine delivered without its Origin header or without its body gets an
//   answer without CORS headers: the page's request fails and its transport re-sends the call
//   over the message channel, where the engine names the sender. Every other shape gets a
//   refusal that carries `Casement-Response: error` and a text/plain reason.
//
// Channel messages (fallback): JSON text of
//   {"cmd": string, "callback": id, "error": id, "invokeKey": string,
//    "payload": any (default {}), "payloadKind": "json" | "bytes" (default "json"),
//    "options": object (optional)}
//   where an id is an integer from 0 to 2^32-1 and a "bytes" payload is an array of
//   integers 0 to 255. Anything else is refused with a text that names the first fault
//   found ("malformed message: callback must be an id from 0 to 4294967295", ...).
//   The reply text is "null" (no answer on purpose) or
//   {"response": "ok" | "error", "kind": "json" | "text" | "bytes", "body": value}.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "acl/origin.hpp"
#include "shell/bridge/ipc.hpp"
#include "shell/bridge/json_reader.hpp"

namespace casement {

using tessfold::acl::Platform;

// Header names of the transport.
inline constexpr std::string_view callback_header = "Casement-Callback";
inline constexpr std::string_view error_header = "Casement-Error";
inline constexpr std::string_view key_header = "Casement-Invoke-Key";
inline constexpr std::string_view response_header = "Casement-Response";
inline constexpr std::string_view probe_header = "Casement-Probe";

// The only request headers `decode_scheme_request` reads. A backend whose engine answers a
// lookup by name faster than it lists every header may hand over just these.
// Each name is a whole literal, so `data()` is a C string.
inline constexpr std::array<std::string_view, 6> scheme_request_header_names = {
    "Origin", "Content-Type", callback_header, error_header, key_header, probe_header};

// The largest request body or channel message the shell reads. A backend may stop reading
// one byte past it: the layer then refuses the request as too large.
inline constexpr std::size_t max_request_size = std::size_t{64} << 20;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, by case-insensitive name; null when absent.
const std::string* find_header(const HeaderList& headers, std::string_view name);

// One request on the transport's scheme, as the engine delivered it.
struct SchemeRequest {
  std::string_view method;  // as sent; empty counts as GET
  std::string_view url;     // the whole request address
  const HeaderList& headers;
  std::span<const std::uint8_t> body;
  bool body_unreadable = false;  // the engine failed to deliver the body
  // The engine delivered no content at all where the page always sends some: WebView2 has
  // been seen to drop the body of a POST whose preflight the shell answered.
  bool body_missing = false;
  // How many bytes past the body's end may be read: the JSON reader reads a body with enough
  // of them in place.
  std::size_t body_padding = 0;
};

// What the backend sends back to the engine. `headers` always holds Content-Type.
struct HttpAnswer {
  int status = 200;
  HeaderList headers;
  std::string body;

  std::string_view content_type() const;
};

// A decoded request is either a call for the check (page URL taken from Origin, window and
// web-view labels left for the backend to fill in) or an answer to send at once (a preflight
// or a refusal).
using SchemeDecoded = std::variant<InvokeRequest, HttpAnswer>;

SchemeDecoded decode_scheme_request(const SchemeRequest& request, Platform platform);

// The answer to a decoded call. `origin` is the request's Origin header, echoed for CORS.
HttpAnswer encode_scheme_reply(const InvokeResponse& response, std::string_view origin);

// The answer for a call the shell drops on purpose (a wrong key): no Casement-Response
// header, so the page's promise stays pending while the engine's request completes.
HttpAnswer scheme_no_reply(std::string_view origin);

// An answer without CORS headers, so that the page's request fails and its transport re-sends
// the call over the message channel; for a request of which nothing has been done. `why` is
// the body, for whoever reads the engine's network log.
HttpAnswer scheme_use_channel(std::string_view why);

// The answer for a call whose work was done but whose reply could not be handed to the
// engine: the call fails with a text that says so, and is not sent again.
HttpAnswer scheme_reply_lost(std::string_view origin);
inline constexpr std::string_view reply_lost_text =
    "the shell could not deliver the reply to this call";

// A decoded channel message is a call for the check (the backend adds the page URL and the
// labels) or a refusal to answer at once.
using ChannelDecoded = std::variant<InvokeRequest, InvokeResponse>;

// `padding` is how many bytes past the text's end may be read (see `json_read_padding`).
ChannelDecoded decode_channel_message(std::string_view text, std::size_t padding = 0);

// The same decoding from the value nlohmann's reader builds, the reference the decoder's
// fast path is checked against.
ChannelDecoded decode_channel_message_reference(std::string_view text);

// The callback id a channel message names, when it is a JSON object with a valid "callback"
// id, even when the message is refused: a channel whose replies are addressed by that id
// (WebView2's) can then deliver the refusal to the call that sent it.
std::optional<std::uint32_t> channel_message_callback(std::string_view text);

// The refusal of a channel message that is not text at all.
InvokeResponse channel_not_text();

// The reply record's JSON text; `channel_no_reply` is the "no answer" text.
std::string encode_channel_reply(const InvokeResponse& response);
std::string channel_no_reply();

// The command name of an endpoint path: percent-decoding, with malformed escapes refused.
// Decoded bytes are kept as they are; writers replace invalid UTF-8 later.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace casement
