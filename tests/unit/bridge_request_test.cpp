// The platform-free request layer: scheme requests and channel messages as a hostile page can
// shape them, on both platforms' address forms, and the replies written back.
#include <gtest/gtest.h>

#include <limits>

#include "shell/bridge/json_reader.hpp"
#include "shell/bridge/json_writer.hpp"
#include "shell/bridge/request.hpp"
#include "tests/support/decoded_identity.hpp"
#include "tests/support/json_identity.hpp"

namespace casement {
namespace {

using nlohmann::json;

// A header set with which a POST decodes into a call. The tables below derive their headers from
// it, mostly by changing or dropping one entry, so a refusal can be put down to that entry.
// SchemeCallFields expects its ids and key as literals (1, 2 and "k"), so a new value here has to
// be repeated there.
const HeaderList good_headers = {{"Content-Type", "application/json"},
                                 {"Casement-Callback", "1"},
                                 {"Casement-Error", "2"},
                                 {"Casement-Invoke-Key", "k"},
                                 {"Origin", "http://127.0.0.1:8080"}};

// Takes the list by value, so the shared good_headers stays as it is and calls can be nested, as
// the "largest ids" row does. An entry with this name is overwritten in place; otherwise one is
// appended. The comparison is exact, so "origin" would be appended beside "Origin" instead of
// replacing it.
HeaderList with(HeaderList headers, const std::string& name, const std::string& value) {
  for (auto& [key, old] : headers) {
    if (key == name) {
      old = value;
      return headers;
    }
  }
  headers.emplace_back(name, value);
  return headers;
}

// Works on a copy and removes each entry with exactly this name. A name that matches nothing
// leaves the list complete, and a "missing header" row would then decode as a call.
HeaderList without(HeaderList headers, const std::string& name) {
  std::erase_if(headers, [&](const auto& header) { return header.first == name; });
  return headers;
}

// The span only views the text and owns nothing, so the text must outlive the request built on it.
// The callers pass literals, table rows or named strings; a temporary std::string would leave the
// span dangling.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct SchemeCase {
  std::string what;
  std::string method;
  std::string url;
  HeaderList headers;
  std::string body;
  // Decides which address form counts as the transport: the same URL is a call on one platform and
  // a 404 on the other.
  Platform platform;
  // A refusal: its status and text. A call: status 0 and the decoded command.
  int status;
  std::string text;
};

// One table drives calls and refusals alike, and the status field picks the branch in the loop.
// Texts are compared whole, so rewording a refusal in the decoder means changing its rows here.
TEST(BridgeRequest, SchemeRequests) {
  // Some rows also fix the order of the checks. The preflight has no headers and still gets 204,
  // and the oversized body is all spaces, not JSON, yet gets 413 and not 400. Id 4294967296 is
  // 2^32: cut to 32 bits it would pass as 0, and -1 would pass as 4294967295, so both must be
  // refused. In the plugin row %3A decodes to a colon and %7C to a bar. The NUL row gives its
  // length, since a plain literal would end at the NUL.
  const std::vector<SchemeCase> cases = {
      {"greet", "POST", "ipc://localhost/greet", good_headers, R"({"name":"x"})",
       Platform::webkitgtk, 0, "greet"},
      {"encoded plugin command", "POST", "ipc://localhost/plugin%3Awindow%7Ctitle", good_headers,
       "{}", Platform::webkitgtk, 0, "plugin:window|title"},
      {"query and fragment are not part of the name", "POST", "ipc://localhost/greet?x=1#y",
       good_headers, "{}", Platform::webkitgtk, 0, "greet"},
      {"WebView2 http form", "POST", "http://ipc.localhost/greet", good_headers, "{}",
       Platform::webview2, 0, "greet"},
      {"WebView2 https form", "POST", "https://ipc.localhost/greet", good_headers, "{}",
       Platform::webview2, 0, "greet"},
      {"address forms in upper case", "POST", "IPC://LOCALHOST/greet", good_headers, "{}",
       Platform::webkitgtk, 0, "greet"},
      {"json with a charset", "POST", "ipc://localhost/greet",
       with(good_headers, "Content-Type", "application/json; charset=utf-8"), "{}",
       Platform::webkitgtk, 0, "greet"},
      // Invalid UTF-8 in the name is kept for the check; writers replace it later.
      {"name that decodes to invalid UTF-8", "POST", "ipc://localhost/%FF", good_headers, "{}",
       Platform::webkitgtk, 0, "\xff"},
      {"decoded NUL", "POST", "ipc://localhost/a%00b", good_headers, "{}", Platform::webkitgtk,
       0, std::string("a\0b", 3)},
      // The other platform's address form is not the transport.
      {"WebView2 form on WebKitGTK", "POST", "http://ipc.localhost/greet", good_headers, "{}",
       Platform::webkitgtk, 404, "not a command transport address"},
      {"WebKitGTK form on WebView2", "POST", "ipc://localhost/greet", good_headers, "{}",
       Platform::webview2, 404, "not a command transport address"},
      {"another host", "POST", "ipc://evil/greet", good_headers, "{}", Platform::webkitgtk, 404,
       "not a command transport address"},
      {"look-alike host", "POST", "http://ipc.localhost.evil/greet", good_headers, "{}",
       Platform::webview2, 404, "not a command transport address"},
      {"truncated escape", "POST", "ipc://localhost/greet%4", good_headers, "{}",
       Platform::webkitgtk, 400, "malformed command name"},
      {"escape at the end", "POST", "ipc://localhost/%", good_headers, "{}", Platform::webkitgtk,
       400, "malformed command name"},
      {"non-hex escape", "POST", "ipc://localhost/%zz", good_headers, "{}", Platform::webkitgtk,
       400, "malformed command name"},
      {"preflight", "OPTIONS", "ipc://localhost/greet", {}, "", Platform::webkitgtk, 204, ""},
      {"GET", "GET", "ipc://localhost/greet", good_headers, "", Platform::webkitgtk, 405,
       "the command transport accepts only POST requests"},
      {"no method", "", "ipc://localhost/greet", good_headers, "", Platform::webkitgtk, 405,
       "the command transport accepts only POST requests"},
      {"no callback id", "POST", "ipc://localhost/greet", without(good_headers, "Casement-Callback"),
       "{}", Platform::webkitgtk, 400, "missing or invalid Casement-Callback header"},
      {"callback id beyond 32 bits", "POST", "ipc://localhost/greet",
       with(good_headers, "Casement-Callback", "4294967296"), "{}", Platform::webkitgtk, 400,
       "missing or invalid Casement-Callback header"},
      {"negative callback id", "POST", "ipc://localhost/greet",
       with(good_headers, "Casement-Callback", "-1"), "{}", Platform::webkitgtk, 400,
       "missing or invalid Casement-Callback header"},
      {"callback id with a sign", "POST", "ipc://localhost/greet",
       with(good_headers, "Casement-Callback", "+1"), "{}", Platform::webkitgtk, 400,
       "missing or invalid Casement-Callback header"},
      {"callback id with trailing text", "POST", "ipc://localhost/greet",
       with(good_headers, "Casement-Callback", "1 "), "{}", Platform::webkitgtk, 400,
       "missing or invalid Casement-Callback header"},
      {"largest ids", "POST", "ipc://localhost/greet",
       with(with(good_headers, "Casement-Callback", "4294967295"), "Casement-Error", "0"), "{}",
       Platform::webkitgtk, 0, "greet"},
      {"error id not a number", "POST", "ipc://localhost/greet",
       with(good_headers, "Casement-Error", "two"), "{}", Platform::webkitgtk, 400,
       "missing or invalid Casement-Error header"},
      {"no key", "POST", "ipc://localhost/greet", without(good_headers, "Casement-Invoke-Key"),
       "{}", Platform::webkitgtk, 400, "missing Casement-Invoke-Key header"},
      {"body too large", "POST", "ipc://localhost/greet", good_headers,
       std::string(max_request_size + 1, ' '), Platform::webkitgtk, 413,
       "request body too large (at most 64 MiB)"},
      {"body not JSON", "POST", "ipc://localhost/greet", good_headers, R"({"name": )",
       Platform::webkitgtk, 400, "request body is not valid JSON"},
      {"body not UTF-8", "POST", "ipc://localhost/greet", good_headers, "{\"\xff\xfe\"}",
       Platform::webkitgtk, 400, "request body is not valid JSON"},
      {"other media type", "POST", "ipc://localhost/greet",
       with(good_headers, "Content-Type", "text/xml"), "<a/>", Platform::webkitgtk, 415,
       "request body must be application/json or application/octet-stream"},
      {"no media type", "POST", "ipc://localhost/greet", without(good_headers, "Content-Type"),
       "{}", Platform::webkitgtk, 415,
       "request body must be application/json or application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The body is passed as a view into the row, which lives as long as the table, so nothing
    // dangles while the request is decoded.
    const SchemeRequest request{c.method, c.url, c.headers, bytes_of(c.body)};
    // The result holds either the decoded call or the finished HTTP answer to send back, never
    // both, so the branches below ask for one alternative and get null for the other.
    const auto decoded = decode_scheme_request(request, c.platform);
    if (c.status == 0) {
      const auto* invoke = std::get_if<InvokeRequest>(&decoded);
      // The streamed part is evaluated only when the assertion fails, so std::get does not throw
      // on a good decode, and an unexpected refusal prints its own text.
      ASSERT_NE(invoke, nullptr) << std::get<HttpAnswer>(decoded).body;
      EXPECT_EQ(invoke->cmd, c.text);
      // The page address comes from the Origin header. Looking it up in lower case also shows that
      // find_header ignores case. The result may be dereferenced because the rows with status 0
      // keep the Origin of good_headers.
      EXPECT_EQ(invoke->page_url, *find_header(c.headers, "origin"));
      continue;
    }
    const auto* answer = std::get_if<HttpAnswer>(&decoded);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.text);
    // Every refusal rejects the page's promise; the preflight does not answer a call.
    const std::string* verdict = find_header(answer->headers, "Casement-Response");
    if (c.status == 204) {
      EXPECT_EQ(verdict, nullptr);
    } else {
      ASSERT_NE(verdict, nullptr);
      EXPECT_EQ(*verdict, "error");
    }
    // A page's script can read a custom response header across origins only when the answer
    // exposes it. Without this header the page could not see the Casement-Response verdict on a
    // refusal.
    EXPECT_NE(find_header(answer->headers, "Access-Control-Expose-Headers"), nullptr);
  }
}

// What the engine lost of a request sends the call over the message channel instead: the
// answer carries no CORS headers, so the page's request fails before anything was done. A
// probe is answered at once, and a reply that could not be handed over fails the call.
TEST(BridgeRequest, SchemeAnswersOutsideTheCall) {
  struct Case {
    const char* what;
    HeaderList headers;
    // A flag apart from the body itself, because a body the engine dropped must be told from one
    // that is really empty.
    bool body_missing;
    int status;
    bool cors;
    const char* verdict;  // Casement-Response, or null
    std::string_view body;
  };
  // An opaque origin arrives as the text "null" and is treated like a missing one. The probe rows
  // carry no callback id, key or media type, so a probe has to be recognised before those are
  // checked, and the last row shows that it also comes before the check for a lost body.
  const Case cases[] = {
      {"no origin", without(good_headers, "Origin"), false, 503, false, nullptr,
       "the engine delivered the request without its page origin"},
      {"opaque origin", with(good_headers, "Origin", "null"), false, 503, false, nullptr,
       "the engine delivered the request without its page origin"},
      {"body missing", good_headers, true, 503, false, nullptr,
       "the engine delivered the request without its body"},
      {"probe", {{"Origin", "https://app.example"}, {"Casement-Probe", "1"}}, false, 204, true,
       nullptr, ""},
      {"probe that lost its body", {{"Origin", "https://app.example"}, {"Casement-Probe", "1"}},
       true, 204, true, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The body is "{}" in each row, even where it is said to be missing, so the 503 can come only
    // from the flag and not from an empty span.
    SchemeRequest request{"POST", "http://ipc.localhost/greet", c.headers, bytes_of("{}")};
    request.body_missing = c.body_missing;
    const auto decoded = decode_scheme_request(request, Platform::webview2);
    const auto* answer = std::get_if<HttpAnswer>(&decoded);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(find_header(answer->headers, "Access-Control-Allow-Origin") != nullptr, c.cors);
    EXPECT_EQ(find_header(answer->headers, "Casement-Response"), nullptr);
  }
  // Unlike the 503 answers above, this one lets the page read it and carries the "error" verdict.
  // The page's call is thus rejected; an answer without the CORS header would look like a request
  // that never got through and would send the call over the message channel.
  const HttpAnswer lost = scheme_reply_lost("https://app.example");
  EXPECT_EQ(lost.body, reply_lost_text);
  EXPECT_EQ(*find_header(lost.headers, "Casement-Response"), "error");
  EXPECT_EQ(*find_header(lost.headers, "Access-Control-Allow-Origin"), "https://app.example");
}

TEST(BridgeRequest, SchemeCallFields) {
  const SchemeRequest json_request{"POST", "ipc://localhost/greet", good_headers,
                                   bytes_of(R"({"name":"x"})")};
  // std::get throws if the request was refused, which fails the test at once, so the field checks
  // below run only on a decoded call.
  const auto json_call = std::get<InvokeRequest>(decode_scheme_request(json_request, Platform::webkitgtk));
  EXPECT_EQ(json_call.callback, 1u);
  EXPECT_EQ(json_call.error, 2u);
  EXPECT_EQ(json_call.invoke_key, "k");
  // Double braces matter with nlohmann's json: a list whose elements are all pairs starting with a
  // string becomes an object, so this is {"name":"x"} and not an array.
  EXPECT_EQ(std::get<json>(json_call.payload), json({{"name", "x"}}));

  // The mixed case checks that media types are matched without regard to case. The two bytes sent
  // with it, 00 and ff, are not JSON, so the payload has to pass through unparsed.
  const HeaderList byte_headers = with(good_headers, "Content-Type", "Application/Octet-Stream");
  // The view is given its length of 2 because the text starts with a NUL; measured as a C string
  // it would be empty.
  const SchemeRequest byte_request{"POST", "ipc://localhost/x", byte_headers,
                                   bytes_of(std::string_view("\x00\xff", 2))};
  const auto byte_call = std::get<InvokeRequest>(decode_scheme_request(byte_request, Platform::webkitgtk));
  EXPECT_EQ(std::get<Bytes>(byte_call.payload), (Bytes{0x00, 0xff}));
}

struct ChannelCase {
  std::string what;
  std::string text;
  std::string refusal;  // empty when the message decodes
};

// Runs each message through three decodes: the fast path on a view, the reference reader, and the
// fast path in place. It then compares the outcome with the row, so a difference between the
// readers shows up even where the verdict is right.
TEST(BridgeRequest, ChannelMessages) {
  // Each refusal names the field at fault, and whether it is missing or of the wrong kind.
  const std::string id_text = "must be an id from 0 to 4294967295";
  const std::string callback_text = "malformed message: callback " + id_text;
  const std::string not_json = "malformed message: not valid JSON";
  const std::string not_object = "malformed message: not a JSON object";
  const std::string kind_text = R"(malformed message: payloadKind must be "json" or "bytes")";
  const std::string byte_text = "malformed message: bytes payload must hold numbers 0 to 255";
  // Builds a message whose required fields are valid and puts the given fields after them, so the
  // text passed in must be empty or start with a comma. A name repeated there comes second and
  // wins: adding callback -1 gives callback 1, then -1, and the message is refused.
  const auto message = [](const std::string& fields) {
    return R"({"cmd":"greet","callback":1,"error":2,"invokeKey":"k")" + fields + "}";
  };
  // Ids must be written as plain non-negative integers: 1.0, 1e2 and -0 are refused although their
  // values would fit. 18446744073709551615 is 2^64-1; cut to 32 bits it would be the valid id
  // 4294967295, and cut to a byte 255, so ranges must be checked before narrowing. The control
  // character row inserts at offset 51, just after the opening quote of the key's value; a change
  // to the fields in front of it in the message helper moves that place.
  const std::vector<ChannelCase> cases = {
      {"plain call", message(R"(,"payload":{"name":"x"})"), ""},
      {"no payload", message(""), ""},
      {"bytes", message(R"(,"payload":[0,255],"payloadKind":"bytes")"), ""},
      {"largest ids", R"({"cmd":"greet","callback":4294967295,"error":0,"invokeKey":"k"})", ""},
      // A payloadKind that is not a string once ended the process.
      {"payloadKind a number", message(R"(,"payloadKind":1)"), kind_text},
      {"payloadKind an object", message(R"(,"payloadKind":{})"), kind_text},
      {"payloadKind null", message(R"(,"payloadKind":null)"), kind_text},
      {"payloadKind unknown", message(R"(,"payloadKind":"text")"), kind_text},
      {"bytes not an array", message(R"(,"payload":"abc","payloadKind":"bytes")"),
       "malformed message: bytes payload must be an array"},
      {"byte out of range", message(R"(,"payload":[256],"payloadKind":"bytes")"), byte_text},
      {"negative byte", message(R"(,"payload":[-1],"payloadKind":"bytes")"), byte_text},
      {"fractional byte", message(R"(,"payload":[1.5],"payloadKind":"bytes")"), byte_text},
      {"options not an object", message(R"(,"options":[])"),
       "malformed message: options must be an object"},
      {"callback beyond 32 bits", R"({"cmd":"greet","callback":4294967296,"error":2,"invokeKey":"k"})",
       callback_text},
      {"negative callback", R"({"cmd":"greet","callback":-1,"error":2,"invokeKey":"k"})", callback_text},
      {"fractional callback", R"({"cmd":"greet","callback":1.5,"error":2,"invokeKey":"k"})", callback_text},
      {"callback as text", R"({"cmd":"greet","callback":"1","error":2,"invokeKey":"k"})", callback_text},
      // nlohmann's reader refuses a number past the range of a double.
      {"huge callback", R"({"cmd":"greet","callback":1e400,"error":2,"invokeKey":"k"})", not_json},
      {"cmd not a string", R"({"cmd":1,"callback":1,"error":2,"invokeKey":"k"})", "malformed message: cmd must be a string"},
      {"no cmd", R"({"callback":1,"error":2,"invokeKey":"k"})", "malformed message: cmd is required"},
      {"no error id", R"({"cmd":"greet","callback":1,"invokeKey":"k"})", "malformed message: error is required"},
      {"key not a string", R"({"cmd":"greet","callback":1,"error":2,"invokeKey":null})", "malformed message: invokeKey must be a string"},
      {"an array", "[1,2,3]", not_object},
      {"a string", R"("greet")", not_object},
      {"not JSON", "greet", not_json},
      {"empty", "", not_json},
      {"invalid UTF-8", "{\"cmd\":\"\xff\"}", not_json},
      {"too large", std::string(max_request_size + 1, ' '), "malformed message: too large"},
      // Of two fields with one name the last counts.
      {"callback valid, then invalid", message(R"(,"callback":-1)"), callback_text},
      {"callback invalid, then valid",
       R"({"cmd":"greet","callback":-1,"error":2,"invokeKey":"k","callback":3})", ""},
      {"payloadKind bytes, then unknown",
       message(R"(,"payloadKind":"bytes","payload":[1],"payloadKind":"text")"), kind_text},
      {"options an object, then a number", message(R"(,"options":{},"options":1)"),
       "malformed message: options must be an object"},
      {"id written as a fraction", R"({"cmd":"greet","callback":1.0,"error":2,"invokeKey":"k"})",
       callback_text},
      {"id with an exponent", R"({"cmd":"greet","callback":1e2,"error":2,"invokeKey":"k"})",
       callback_text},
      {"id past 63 bits", R"({"cmd":"greet","callback":18446744073709551615,"error":2,"invokeKey":"k"})",
       callback_text},
      {"minus zero id", R"({"cmd":"greet","callback":-0,"error":2,"invokeKey":"k"})", callback_text},
      {"minus zero in the payload", message(R"(,"payload":{"n":-0})"), ""},
      {"bytes kind without a payload", message(R"(,"payloadKind":"bytes")"), ""},
      {"byte past 63 bits", message(R"(,"payload":[18446744073709551615],"payloadKind":"bytes")"),
       byte_text},
      {"escaped field names", R"({"\u0063md":"greet","callback":1,"error":2,"invokeKey":"k"})", ""},
      {"raw control character in the key", message("").replace(51, 0, "\x01"), not_json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fast path and the reference reader decode every message the same way.
    const auto decoded = decode_channel_message(c.text);
    EXPECT_TRUE(testing::same_decoded(decoded, decode_channel_message_reference(c.text)));
    // Read in place, as a backend hands a message over with room behind it, it decodes alike.
    std::string roomy = c.text;
    // The reserve makes the spare capacity at least json_read_padding, and the call below passes
    // the real spare size, which may be larger. A copy is used so that the row's own text keeps
    // its size and content.
    roomy.reserve(roomy.size() + json_read_padding);
    EXPECT_TRUE(testing::same_decoded(decode_channel_message(roomy, roomy.capacity() - roomy.size()),
                                      decoded));
    if (c.refusal.empty()) {
      EXPECT_TRUE(std::holds_alternative<InvokeRequest>(decoded));
      continue;
    }
    // A refusal on this transport is an InvokeResponse, not an HTTP answer, so it can be written
    // back with encode_channel_reply like any other reply.
    const auto* refusal = std::get_if<InvokeResponse>(&decoded);
    ASSERT_NE(refusal, nullptr);
    // The error value is a JSON string holding the whole refusal text, which is why the expected
    // text is wrapped in json before comparing.
    EXPECT_EQ(std::get<InvokeError>(*refusal).value, json(c.refusal));
  }
}

// The callback and error ids differ, so swapping them would be noticed. The same payload [1,2] is
// sent twice: with payloadKind "bytes" it becomes two raw bytes, and without it stays a JSON
// array.
TEST(BridgeRequest, ChannelCallFields) {
  const auto call = std::get<InvokeRequest>(decode_channel_message(
      R"({"cmd":"x","callback":7,"error":8,"invokeKey":"k","payload":[1,2],"payloadKind":"bytes"})"));
  EXPECT_EQ(call.cmd, "x");
  EXPECT_EQ(call.callback, 7u);
  EXPECT_EQ(call.error, 8u);
  EXPECT_EQ(call.invoke_key, "k");
  EXPECT_EQ(std::get<Bytes>(call.payload), (Bytes{1, 2}));
  const auto json_call = std::get<InvokeRequest>(
      decode_channel_message(R"({"cmd":"x","callback":7,"error":8,"invokeKey":"k","payload":[1,2]})"));
  EXPECT_EQ(std::get<json>(json_call.payload), json({1, 2}));
}

// A refused message still names the call it came from when its callback id is readable, so a
// channel that addresses replies by that id can answer it.
TEST(BridgeRequest, RefusedChannelMessageNamesItsCallback) {
  struct Case {
    std::string text;
    // Empty when no id can be read. A number could not stand for that, since 0 is itself a valid
    // id.
    std::optional<std::uint32_t> callback;
  };
  // The first two rows would be refused as calls, one for its missing fields and one for a cmd
  // that is a number, yet their ids are read. An id out of range or of the wrong kind gives
  // nothing rather than a shortened value, which could address another call's reply. An id inside
  // an array does not count, as a message must be an object.
  const std::vector<Case> cases = {
      {R"({"callback":7})", 7u},
      {R"({"cmd":5,"callback":4294967295,"error":1,"invokeKey":"k"})", 4294967295u},
      {R"({"callback":4294967296})", std::nullopt},
      {R"({"callback":-1})", std::nullopt},
      {R"({"callback":"7"})", std::nullopt},
      {R"({"callback":7.5})", std::nullopt},
      {R"([{"callback":7}])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(channel_message_callback(c.text), c.callback);
  }
}

// A refusal that names a command the page sent is written back without throwing, whatever
// bytes the name holds.
TEST(BridgeRequest, RepliesCarryInvalidUtf8) {
  // The bytes ff and fe can occur nowhere in UTF-8. Each is replaced by its own U+FFFD (ef bf bd),
  // so two of them are expected in the reply.
  const InvokeResponse refusal = error_text("Command \xff\xfe not found");
  const HttpAnswer scheme = encode_scheme_reply(refusal, "http://127.0.0.1");
  // A failed command still answers with 200: the transport worked, and the verdict travels in the
  // Casement-Response header checked below.
  EXPECT_EQ(scheme.status, 200);
  EXPECT_EQ(json::parse(scheme.body), json("Command \xef\xbf\xbd\xef\xbf\xbd not found"));
  EXPECT_EQ(*find_header(scheme.headers, "Casement-Response"), "error");

  // The channel has no headers, so the verdict and the kind of body are fields of the record
  // itself.
  const json channel = json::parse(encode_channel_reply(refusal));
  EXPECT_EQ(channel, json({{"response", "error"}, {"kind", "json"},
                           {"body", "Command \xef\xbf\xbd\xef\xbf\xbd not found"}}));

  // Here the bad byte is in a successful reply: c3 starts a two-byte sequence, but the string ends
  // there, so the writer must also handle a sequence cut off by the end.
  const json ok = json::parse(encode_channel_reply(ok_json(json("\xc3"))));
  EXPECT_EQ(ok["body"], json("\xef\xbf\xbd"));
}

TEST(BridgeRequest, ReplyKinds) {
  struct Case {
    std::string what;
    InvokeResponse response;
    std::string content_type;
    std::string scheme_body;
    json channel;
  };
  // The same body takes a different shape on each transport. For the bytes 0 and 255 the scheme
  // reply is those two raw bytes, with the kind told by the content type, while the channel can
  // carry only JSON and writes the array [0,255].
  const std::vector<Case> cases = {
      {"json", ok_json({{"a", 1}}), "application/json", R"({"a":1})",
       {{"response", "ok"}, {"kind", "json"}, {"body", {{"a", 1}}}}},
      {"text", InvokeOk{TextBody{"hi"}}, "text/plain", "hi",
       {{"response", "ok"}, {"kind", "text"}, {"body", "hi"}}},
      {"bytes", InvokeOk{BytesBody{{0, 255}}}, "application/octet-stream", std::string("\0\xff", 2),
       {{"response", "ok"}, {"kind", "bytes"}, {"body", {0, 255}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpAnswer answer = encode_scheme_reply(c.response, "casement://localhost");
    EXPECT_EQ(answer.content_type(), c.content_type);
    EXPECT_EQ(answer.body, c.scheme_body);
    EXPECT_EQ(*find_header(answer.headers, "Casement-Response"), "ok");
    EXPECT_EQ(*find_header(answer.headers, "Access-Control-Allow-Origin"), "casement://localhost");
    // Parsed before comparing, so spacing and field order do not count here; the next test holds
    // the writer to the exact text.
    EXPECT_EQ(json::parse(encode_channel_reply(c.response)), c.channel);
  }
  // Having no reply differs from both verdicts: the scheme answer has no Casement-Response header,
  // and the channel gives a bare null where a reply would be an object.
  EXPECT_EQ(find_header(scheme_no_reply("x").headers, "Casement-Response"), nullptr);
  EXPECT_EQ(channel_no_reply(), "null");
}

// Replies are written by the shell's own writer; every one must be, byte for byte, the text
// nlohmann's writer made of it, on both transports and for every kind of body.
TEST(BridgeRequest, RepliesWrittenByteForByteAsBefore) {
  std::string controls;
  // Covers 0x00 to 0x1f, the characters JSON requires to be escaped. Appending one char at a time
  // keeps the NUL in the string. DEL, added after the loop, must stay as it is.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += "\x7f";
  std::string non_bmp;
  // One round holds a four-byte, a two-byte and a three-byte character, 9 bytes in all, so each
  // round starts one byte further into an eight-byte word and the sequences cross word edges at
  // each offset.
  for (int i = 0; i < 1000; ++i) non_bmp += "\xf0\x9f\x98\x80\xc3\xa9\xe6\x97\xa5";
  // 8 MiB of plain text with the characters to escape only at its end, so a long run without
  // escapes must still lead to a correct tail.
  const std::string huge = std::string(8 << 20, 'n') + "\"\\\n\xc3\xa9";
  // Each byte the writer must escape, and its neighbours that it must not, at every place of
  // the eight-byte words it tests, in strings that end inside a word and on its edge.
  json word_places = json::array();
  // The neighbours guard against tests that are off by one: space follows 0x1f, ! and # surround
  // the quote (0x22), and [ and ] surround the backslash (0x5c).
  for (const char c : {'\0', '\x1f', ' ', '!', '"', '#', '\\', '[', ']', '\x7f'}) {
    // Sizes 1 to 17 cover strings shorter than a word, exactly one or two words long, and one byte
    // past each. With each position tried, that is 153 strings per character.
    for (std::size_t size = 1; size <= 17; ++size) {
      for (std::size_t at = 0; at < size; ++at) {
        std::string text(size, 'a');
        text[at] = c;
        word_places.push_back(text);
      }
    }
  }
  word_places.push_back("\xc3\xa9\"\"\n\\\xe6\x97\xa5\x01\"");
  // The literal in the "not UTF-8" row is split before the b because b is a hex digit and would be
  // taken into the \xfe escape. NaN and infinity have no JSON form; nlohmann writes null for them,
  // and the shell's writer must do the same. Object names come out sorted, as nlohmann's default
  // object keeps them.
  const std::vector<std::pair<std::string, json>> values = {
      {"empty string", ""},
      {"ASCII", "Hello, you! You've been greeted from C++!"},
      {"non-ASCII and non-BMP", non_bmp},
      {"every control character and DEL", controls},
      {"quotes, backslashes and a slash", R"(a"b\c/d"\)"},
      {"a lone surrogate read from a page", "x\xef\xbf\xbdy"},
      {"not UTF-8", "a\xff\xfe" "b\xc3\x28\xed\xa0\x80\xf4\x90\x80\x80\xc0\xaf\xe6\x97"},
      {"8 MiB", huge},
      {"escapes and near misses at every place in a word", word_places},
      {"numbers", json::array({0, -1, INT64_MIN, UINT64_MAX, 0.1, -0.0, 1e300, 5e-324, 2.0,
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()})},
      {"literals and empties", json::array({true, false, nullptr, json::object(), json::array()})},
      {"nested, names needing escapes and names not UTF-8",
       {{"b", {{"\n\"", json::array({json::array({"\x01"})})}}}, {"a\xff", 1}, {"", "x"}}},
  };
  for (const auto& [what, value] : values) {
    SCOPED_TRACE(what);
    // The arguments ask for compact text, leave non-ASCII characters unescaped and replace invalid
    // UTF-8. With the default error handler, dump would throw on the rows that are not UTF-8.
    const std::string before = value.dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_EQ(json_text(value), before);
    EXPECT_EQ(encode_scheme_reply(ok_json(value), "casement://localhost").body, before);
    EXPECT_EQ(encode_scheme_reply(InvokeError{value}, "casement://localhost").body, before);
    // Builds the expected channel record with nlohmann, which writes its fields in the order body,
    // kind, response. The shell's writer has to use that same order, since the texts are compared
    // as they stand.
    const auto record = [&](const json& body, const char* kind, const char* verdict) {
      return json({{"body", body}, {"kind", kind}, {"response", verdict}})
          .dump(-1, ' ', false, json::error_handler_t::replace);
    };
    EXPECT_EQ(encode_channel_reply(ok_json(value)), record(value, "json", "ok"));
    EXPECT_EQ(encode_channel_reply(InvokeError{value}), record(value, "json", "error"));
    // Only strings can serve as text and bytes bodies. The size limit leaves out the 8 MiB value,
    // whose bytes form would be a JSON array of over eight million numbers.
    if (value.is_string() && value.get_ref<const std::string&>().size() < 65536) {
      const auto& text = value.get_ref<const std::string&>();
      EXPECT_EQ(encode_channel_reply(InvokeOk{TextBody{text}}), record(text, "text", "ok"));
      // Converting each char to an unsigned byte wraps negative values, so the char ff becomes 255
      // and not -1.
      const Bytes bytes(text.begin(), text.end());
      EXPECT_EQ(encode_channel_reply(InvokeOk{BytesBody{bytes}}), record(bytes, "bytes", "ok"));
    }
  }
}

// The fast reader must give nlohmann's verdict and value, number kinds included, on the texts
// where two JSON readers most often part ways.
TEST(BridgeRequest, FastJsonReaderReadsAsTheReferenceDoes) {
  const std::string deep = std::string(3000, '[') + std::string(3000, ']');
  std::string large = "[";
  // Writes 0 to 19999, each with a comma, and the closing 0 keeps the last comma from trailing.
  // The text is about 109,000 bytes long, so the "long" rows test large input, with faults placed
  // at its very end or a -0 at its start.
  for (int i = 0; i < 20000; ++i) large += std::to_string(i) + ",";
  large += "0]";
  // The expected results are not written down: whatever the reference reader makes of a text is
  // right, be it a value or a refusal. The NUL row needs its length of 14 (five characters, the
  // NUL, eight more) or the literal would end at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a call", R"({"cmd":"greet","callback":1,"error":2,"payload":{"name":"x"},"invokeKey":"k"})"},
      {"unsigned and signed integers", "[0,1,-1,9223372036854775807,-9223372036854775808]"},
      {"minus zero", "[-0,-0.0,-0e1]"},
      {"minus zero after strings that hold it", R"({"when":"2026-01-05","q":"\"-0","n":-0})"},
      {"minus zero after a string ending in a backslash", R"(["a-",0,"b\\",-0])"},
      {"past 64 bits", "[18446744073709551615,18446744073709551616,-9223372036854775809]"},
      {"float edges", "[1e400,-1e400,1e-400,0.1,1E2,5e-324,1.7976931348623157e308]"},
      {"escapes", R"(["\u0000\"\\\/\b\f\n\r\t","\ud83d\ude00","\u00e9"])"},
      {"lone surrogates", R"(["\ud800","\udc00","\ud800x"])"},
      // Found by the fuzzer: nlohmann's reader ends the text at a NUL; escapes past it do not
      // count, whichever reader reads it.
      {"a NUL, then a lone surrogate", std::string("\"800\"\0\"\\udc00\"", 14)},
      {"raw control character in a string", std::string("[\"a\x01\"]")},
      {"raw tab in a string", "[\"a\tb\"]"},
      {"whitespace and a byte-order mark", "\xef\xbb\xbf \n{ \"a\" :\t[ ] }\r\n"},
      {"duplicate names", R"({"a":1,"b":2,"a":{"c":3}})"},
      {"invalid UTF-8", "[\"\xc3\x28\",\"\xed\xa0\x80\",\"\xc0\xaf\"]"},
      {"trailing text", "{} x"},
      {"trailing comma", "[1,]"},
      {"bad literal", "[tru]"},
      {"leading zero", "[01]"},
      {"empty", ""},
      {"only whitespace", "  "},
      {"nesting past the fast reader's depth", deep},
      {"long", large},
      {"long, broken at its end", large + "]"},
      {"long, with a NUL past its value", large + std::string("\0x", 2)},
      {"long, with a minus zero", "[-0," + large.substr(1)},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    const json reference = read_json_reference(text);
    // Read as copied and read in place, with room behind the text.
    std::string roomy = text;
    roomy.reserve(text.size() + 64);
    // Both reads finish before the loop body runs, and the roomy copy is read only once, so
    // nothing depends on what is left in it after reading in place.
    for (const json& fast : {read_json(text), read_json(roomy, roomy.capacity() - roomy.size())}) {
      // Plain == would not do here: nlohmann treats 1 and 1.0 as equal, while the fast reader must
      // also give the same kind of number.
      EXPECT_TRUE(testing::same_json(fast, reference))
          << (fast.is_discarded() ? "discarded" : fast.dump()) << " against "
          << (reference.is_discarded() ? "discarded" : reference.dump());
    }
  }
  // An empty request body reaches the reader as a view without data.
  EXPECT_TRUE(read_json(std::string_view()).is_discarded());
}

// A page's JSON.stringify writes a lone surrogate as an escape; a browser reads it back, and
// the string holds U+FFFD in its place once it is UTF-8. Both readers, and both transports'
// decoders, read it so.
TEST(BridgeRequest, LoneSurrogatesReadAsReplacementCharacters) {
  const std::string fffd = "\xef\xbf\xbd";
  // Long enough to pass the fast reader's size limit, with the surrogate at the end, so the
  // replacement is also tested on the path taken by large texts.
  const std::string past_fast_limit = "\"" + std::string(70000, 'a') + "\\ud800\"";
  struct Case {
    std::string what;
    std::string text;
    std::optional<json> value;  // nothing: not JSON
  };
  // Backslashes decide the escape rows: two are an escaped backslash, so the digits after them
  // stay plain text, while with three the last one starts a real surrogate escape. A high followed
  // by a low is one character: d800 and dc00 give U+10000, or f0 90 80 80. The 1U in the name row
  // is unsigned because the readers give that kind for a non-negative integer and same_json tells
  // the kinds apart.
  const std::vector<Case> cases = {
      {"high alone", R"("x\ud800y")", json("x" + fffd + "y")},
      {"low alone", R"("\udc00")", json(fffd)},
      {"upper-case digits", R"("\uD800")", json(fffd)},
      {"two highs", R"("\ud800\ud800")", json(fffd + fffd)},
      {"low before high", R"("\udc00\ud800")", json(fffd + fffd)},
      {"high before a plain escape", R"("\ud800\u0041")", json(fffd + "A")},
      {"high at the end", R"(["a\udbff"])", json::array({"a" + fffd})},
      {"a pair stays a pair", R"("\ud800\udc00")", json("\xf0\x90\x80\x80")},
      {"a pair, then a lone high", R"("\ud83d\ude00\ud800")", json("\xf0\x9f\x98\x80" + fffd)},
      {"in a name", R"({"\ud800":1})", json::object({{fffd, 1U}})},
      {"an escaped backslash, then the digits", R"("\\ud800")", json("\\ud800")},
      {"an escaped backslash, then a lone high", R"("\\\ud800")", json("\\" + fffd)},
      {"past the fast reader's size", past_fast_limit, json(std::string(70000, 'a') + fffd)},
      {"unterminated", R"("\ud800)", std::nullopt},
      {"a short escape", R"("\ud8")", std::nullopt},
      {"an escape without digits", R"("\ud800\u")", std::nullopt},
      {"outside a string", R"([\ud800])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both readers are held to a value written in the table. Comparing them only with each other
    // would miss a mistake they share.
    for (const json& read : {read_json(c.text), read_json_reference(c.text)}) {
      if (!c.value) {
        EXPECT_TRUE(read.is_discarded());
      } else {
        EXPECT_TRUE(testing::same_json(read, *c.value)) << (read.is_discarded() ? "discarded" : read.dump());
      }
    }
  }

  const std::string body = R"({"name":"x\ud800y"})";
  const SchemeRequest request{"POST", "ipc://localhost/greet", good_headers, bytes_of(body)};
  const auto scheme = std::get<InvokeRequest>(decode_scheme_request(request, Platform::webkitgtk));
  EXPECT_EQ(std::get<json>(scheme.payload), json({{"name", "x" + fffd + "y"}}));
  // The body is embedded unchanged, so the message has one lone surrogate in the payload and
  // another in the key. This shows that the replacement also reaches the fields the decoder takes
  // out itself.
  const std::string message =
      R"({"cmd":"greet","callback":1,"error":2,"invokeKey":"k\udfff","payload":)" + body + "}";
  for (const auto& decoded : {decode_channel_message(message), decode_channel_message_reference(message)}) {
    const auto& call = std::get<InvokeRequest>(decoded);
    EXPECT_EQ(call.invoke_key, "k" + fffd);
    EXPECT_EQ(std::get<json>(call.payload), json({{"name", "x" + fffd + "y"}}));
  }
}

}  // namespace
}  // namespace casement
