/*
 * Turns what a web engine delivers into either an `InvokeRequest` or an answer to send at once,
 * and turns a command's result back into engine form. A scheme request is judged from its method,
 * headers, body and address in a fixed order, because the first failing test picks the answer. A
 * channel message goes through one of two JSON readers, whose results sit behind a common field
 * interface so that one set of checks serves both. On the way back, the same response becomes
 * either an HTTP answer with its verdict in a header or a JSON record with its verdict in a field.
 * The code here keeps no state between calls.
 */
#include "shell/bridge/request.hpp"

#include <algorithm>
#include <charconv>

#include "shell/bridge/json_fast.hpp"
#include "shell/bridge/json_reader.hpp"
#include "shell/bridge/json_writer.hpp"

namespace casement {
namespace {

using nlohmann::json;

constexpr std::string_view local_host_suffix = ".localhost";
constexpr std::string_view transport_scheme = "ipc";

// Folds only ASCII letters and ignores the locale; every other byte, including those of UTF-8
// sequences, comes back unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes must be compared first: `std::equal` with three iterators reads as many characters
  // from `b` as `a` has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// Accepts a header value only when the whole of it is decimal digits that fit 32 bits. "42" gives
// 42; a null pointer, "", "-1", " 42", "42x" and "4294967296" give nothing.
std::optional<std::uint32_t> parse_id(const std::string* text) {
  if (text == nullptr || text->empty()) return std::nullopt;
  std::uint32_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, ec] = std::from_chars(text->data(), end, value);
  // `ec` catches text without leading digits and values that overflow; `stop != end` catches
  // trailing characters, where `from_chars` itself reports success.
  if (ec != std::errc{} || stop != end) return std::nullopt;
  return value;
}

HeaderList cors_headers(std::string_view origin) {
  // With no origin to echo, the wildcard still lets a page read the answer. The second header is
  // needed because a cross-origin script can read a custom response header only when it is
  // exposed.
  return {{"Access-Control-Allow-Origin", origin.empty() ? std::string("*") : std::string(origin)},
          {"Access-Control-Expose-Headers", std::string(response_header)}};
}

// Builds each HTTP answer in this code and adds Content-Type last. Callers must not put one in
// `headers` themselves, since `find_header` would then return theirs.
HttpAnswer answer(int status, std::string_view content_type, HeaderList headers, std::string body) {
  headers.emplace_back("Content-Type", std::string(content_type));
  return {status, std::move(headers), std::move(body)};
}

// The transport's own refusal of a request it cannot read, before any check. It carries the
// error response header, so the calling page's promise rejects with the text.
HttpAnswer refuse(std::string_view origin, int status, std::string_view text) {
  HeaderList headers = cors_headers(origin);
  headers.emplace_back(std::string(response_header), "error");
  return answer(status, "text/plain", std::move(headers), std::string(text));
}

// The command part of a transport address in the platform's form, still percent-encoded;
// nothing when the address is not the transport endpoint.
std::optional<std::string_view> endpoint_path(std::string_view url, Platform platform) {
  std::string_view rest;
  const std::string scheme_form = std::string(transport_scheme) + "://localhost/";
  const std::string host = std::string(transport_scheme) + std::string(local_host_suffix) + "/";
  if (platform == Platform::webkitgtk) {
    if (!starts_with_ignoring_case(url, scheme_form)) return std::nullopt;
    rest = url.substr(scheme_form.size());
  } else if (starts_with_ignoring_case(url, "http://" + host)) {
    rest = url.substr(7 + host.size());
  } else if (starts_with_ignoring_case(url, "https://" + host)) {
    rest = url.substr(8 + host.size());
  } else {
    return std::nullopt;
  }
  // Without a query or fragment `find_first_of` returns `npos`, and `substr` then keeps the whole
  // rest.
  return rest.substr(0, rest.find_first_of("?#"));
}

// The value of one hexadecimal digit in either case, or -1 for any other character, which
// `percent_decode` uses to detect a bad escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Drops parameters and surrounding spaces: "application/json; charset=utf-8" gives
// "application/json". An empty input stays empty and matches neither accepted type.
std::string_view media_type(std::string_view content_type) {
  content_type = content_type.substr(0, content_type.find(';'));
  while (!content_type.empty() && content_type.back() == ' ') content_type.remove_suffix(1);
  while (!content_type.empty() && content_type.front() == ' ') content_type.remove_prefix(1);
  return content_type;
}

InvokeResponse malformed(std::string_view why) {
  return error_text("malformed message: " + std::string(why));
}

// A callback id as the page's script makes them: an integer of 32 bits, never negative.
std::optional<std::uint32_t> as_id(std::optional<std::uint64_t> value) {
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The fields of a channel message as nlohmann's reader built them.
class TreeFields {
 public:
  // Holds a reference, so the message must outlive this object and the string views it hands out.
  explicit TreeFields(json& message) : m_message(message) {}

  // Presence is separate from kind: a field set to null counts as present, here and in
  // `FastFields`. A null "payload" is therefore passed on as null, not replaced by the default
  // object.
  bool has(std::string_view name) const { return m_message.contains(name); }
  std::optional<std::string_view> string(std::string_view name) const {
    const auto it = m_message.find(name);
    if (it == m_message.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
  }
  std::optional<std::uint64_t> unsigned_integer(std::string_view name) const {
    const auto it = m_message.find(name);
    if (it == m_message.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  }
  bool is_object(std::string_view name) const {
    const auto it = m_message.find(name);
    return it != m_message.end() && it->is_object();
  }
  bool is_array(std::string_view name) const {
    const auto it = m_message.find(name);
    return it != m_message.end() && it->is_array();
  }
  // The array's items as bytes; nothing when one of them is not an integer from 0 to 255.
  std::optional<Bytes> bytes(std::string_view name) const {
    Bytes out;
    // Precondition: `is_array(name)` was true. The iterator is dereferenced without a test, as it
    // is in `take`, which needs `has(name)`.
    const json& items = *m_message.find(name);
    out.reserve(items.size());
    for (const auto& item : items) {
      if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
    }
    return out;
  }
  // Moves the value out of the message, so a field can be taken once. Views of other fields stay
  // valid.
  json take(std::string_view name) { return std::move(*m_message.find(name)); }

 private:
  json& m_message;
};

// The fields of a channel message as the fast reader holds them: the envelope is read in
// place, and only the payload is built as a value.
class FastFields {
 public:
  // The names that `field` can find. A name missing from this list looks absent on the fast path
  // while `TreeFields` would still find it, so a field newly read in `decode_fields` must be added
  // here too.
  static constexpr std::array<std::string_view, 7> names = {
      "cmd", "callback", "error", "invokeKey", "options", "payloadKind", "payload"};

  explicit FastFields(simdjson::dom::object message) {
    // Of two fields with one name the last counts, as in nlohmann's value.
    for (const auto field : message) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (field.key == names[i]) {
          // Overwrites an earlier match, which is what makes the last duplicate win. Fields with
          // other names are ignored.
          m_fields[i] = field.value;
          break;
        }
      }
    }
  }

  bool has(std::string_view name) const { return field(name).has_value(); }
  std::optional<std::string_view> string(std::string_view name) const {
    const auto value = field(name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get_string().value_unsafe();
  }
  std::optional<std::uint64_t> unsigned_integer(std::string_view name) const {
    const auto value = field(name);
    return value ? fast_json::unsigned_value(*value) : std::nullopt;
  }
  // `has` comes first because `field` yields an empty optional for an absent name, which must not
  // be dereferenced.
  bool is_object(std::string_view name) const { return has(name) && field(name)->is_object(); }
  bool is_array(std::string_view name) const { return has(name) && field(name)->is_array(); }
  std::optional<Bytes> bytes(std::string_view name) const {
    // `value_unsafe` skips simdjson's error check, so the caller must have seen `is_array` return
    // true.
    const simdjson::dom::array items = field(name)->get_array().value_unsafe();
    Bytes out;
    // simdjson caps the reported size of an array at 0xFFFFFF, so for a longer one this reserves
    // too little and `push_back` grows the vector.
    out.reserve(items.size());
    for (const auto item : items) {
      const auto value = fast_json::unsigned_value(item);
      if (!value || *value > 255) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(*value));
    }
    return out;
  }
  json take(std::string_view name) const { return fast_json::to_json(*field(name)); }

 private:
  std::optional<simdjson::dom::element> field(std::string_view name) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return m_fields[i];
    }
    return std::nullopt;
  }

  // Slot i belongs to `names[i]`; an empty slot means the message has no such field. The elements
  // point into the parsed document and must not outlive it.
  std::array<std::optional<simdjson::dom::element>, names.size()> m_fields;
};

constexpr std::string_view not_an_object = "not a JSON object";
constexpr std::string_view id_text = "an id from 0 to 4294967295";

// The checks of a channel message, the same whichever reader read it.
template <typename Fields>
ChannelDecoded decode_fields(Fields& message) {
  // The first field that is missing or of the wrong kind is the one the refusal names.
  const auto fault = [&message](std::string_view field, std::string_view expected) {
    const std::string name(field);
    return malformed(message.has(field) ? name + " must be " + std::string(expected)
                                        : name + " is required");
  };
  const auto cmd = message.string("cmd");
  if (!cmd) return fault("cmd", "a string");
  const auto callback = as_id(message.unsigned_integer("callback"));
  if (!callback) return fault("callback", id_text);
  const auto error = as_id(message.unsigned_integer("error"));
  if (!error) return fault("error", id_text);
  const auto key = message.string("invokeKey");
  if (!key) return fault("invokeKey", "a string");
  if (message.has("options") && !message.is_object("options")) {
    return malformed("options must be an object");
  }
  // The kind used when the field is absent. A present field must be a string, and its value is
  // then compared exactly, so "JSON" is refused.
  std::string_view kind = "json";
  if (message.has("payloadKind")) {
    const auto found = message.string("payloadKind");
    if (!found) return malformed("payloadKind must be \"json\" or \"bytes\"");
    kind = *found;
  }
  if (kind != "json" && kind != "bytes") {
    return malformed("payloadKind must be \"json\" or \"bytes\"");
  }
  InvokeRequest invoke;
  if (kind == "bytes") {
    if (message.has("payload")) {
      if (!message.is_array("payload")) return malformed("bytes payload must be an array");
      auto bytes = message.bytes("payload");
      if (!bytes) return malformed("bytes payload must hold numbers 0 to 255");
      invoke.payload = std::move(*bytes);
    } else {
      // Assigned explicitly so that a bytes call without a payload carries an empty byte payload,
      // not a JSON value.
      invoke.payload = Bytes();
    }
  } else {
    // Runs after every check, so the fast path builds no payload value for a message that is
    // refused.
    invoke.payload = message.has("payload") ? message.take("payload") : json::object();
  }
  invoke.cmd = *cmd;
  invoke.callback = *callback;
  invoke.error = *error;
  invoke.invoke_key = *key;
  return invoke;
}

}  // namespace

// Returns a pointer into `headers`, which stays good only until the list is changed or destroyed.
const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return &value;
  }
  return nullptr;
}

std::string_view HttpAnswer::content_type() const {
  const std::string* type = find_header(headers, "Content-Type");
  return type == nullptr ? std::string_view("text/plain") : std::string_view(*type);
}

// Decodes in a single pass, so decoded text is not decoded again: "a%2Fb" gives "a/b" and "%2541"
// gives "%41". A plus sign stays a plus sign.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it, while
    // "%41" has size 3 and passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

SchemeDecoded decode_scheme_request(const SchemeRequest& request, Platform platform) {
  const std::string* origin_header = find_header(request.headers, "Origin");
  const std::string_view origin = origin_header == nullptr ? "" : std::string_view(*origin_header);
  const std::string_view method = request.method.empty() ? "GET" : request.method;
  // Answered before any header is required, because a preflight only announces the call's own
  // headers and does not carry their values.
  if (method == "OPTIONS") {
    HeaderList preflight = cors_headers(origin);
    preflight.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
    preflight.emplace_back("Access-Control-Allow-Headers", "*");
    return answer(204, "text/plain", std::move(preflight), {});
  }
  if (method != "POST") return refuse(origin, 405, "the command transport accepts only POST requests");
  // Tested before the ids and the key, so a probe needs none of them, but after the method, so it
  // has to be a POST.
  if (find_header(request.headers, probe_header) != nullptr) {
    return answer(204, "text/plain", cors_headers(origin), {});
  }
  const auto callback = parse_id(find_header(request.headers, callback_header));
  if (!callback) return refuse(origin, 400, "missing or invalid Casement-Callback header");
  const auto error = parse_id(find_header(request.headers, error_header));
  if (!error) return refuse(origin, 400, "missing or invalid Casement-Error header");
  // Only the key's presence is tested here; its value travels on in `invoke_key`.
  const std::string* key = find_header(request.headers, key_header);
  if (key == nullptr) return refuse(origin, 400, "missing Casement-Invoke-Key header");
  // The engine sets Origin; the page cannot. It names the document that sent the request,
  // which the view's current address may no longer do. An engine that left it out still
  // names the sender of a channel message.
  if (origin.empty() || origin == "null") {
    // "null" is how an engine writes an opaque origin, such as that of a sandboxed frame, so it
    // identifies the sender no better than an absent header.
    return scheme_use_channel("the engine delivered the request without its page origin");
  }
  // Must come before the body is interpreted. An empty body would otherwise be refused as invalid
  // JSON, which rejects the call instead of re-sending it, or be taken as a genuine empty byte
  // payload.
  if (request.body_missing) return scheme_use_channel("the engine delivered the request without its body");
  if (request.body_unreadable) return refuse(origin, 400, "request body unreadable");
  // A body of exactly 67108864 bytes passes; one byte more is refused.
  if (request.body.size() > max_request_size) {
    return refuse(origin, 413, "request body too large (at most 64 MiB)");
  }
  const auto path = endpoint_path(request.url, platform);
  if (!path) return refuse(origin, 404, "not a command transport address");
  auto command = percent_decode(*path);
  if (!command) return refuse(origin, 400, "malformed command name");

  InvokeRequest invoke;
  const std::string* content_type = find_header(request.headers, "Content-Type");
  const std::string_view type =
      media_type(content_type == nullptr ? std::string_view() : std::string_view(*content_type));
  if (equal_ignoring_case(type, "application/octet-stream")) {
    invoke.payload = Bytes(request.body.begin(), request.body.end());
  } else if (equal_ignoring_case(type, "application/json")) {
    // The padding goes along with the view because it describes readable memory after this very
    // body; it must not be larger than what the backend really provides.
    auto parsed = read_json(std::string_view(reinterpret_cast<const char*>(request.body.data()),
                                             request.body.size()),
                            request.body_padding);
    if (parsed.is_discarded()) return refuse(origin, 400, "request body is not valid JSON");
    invoke.payload = std::move(parsed);
  } else {
    return refuse(origin, 415, "request body must be application/json or application/octet-stream");
  }
  invoke.cmd = std::move(*command);
  invoke.callback = *callback;
  invoke.error = *error;
  // An Origin holds scheme, host and port but no path, so that is all `page_url` says for a scheme
  // request.
  invoke.page_url = std::string(origin);
  invoke.invoke_key = *key;
  return invoke;
}

HttpAnswer encode_scheme_reply(const InvokeResponse& response, std::string_view origin) {
  HeaderList headers = cors_headers(origin);
  if (const auto* error = std::get_if<InvokeError>(&response)) {
    // A command's own error also travels with status 200; this header is what tells it from a
    // success, and its body is the error value as JSON.
    headers.emplace_back(std::string(response_header), "error");
    return answer(200, "application/json", std::move(headers), json_text(error->value));
  }
  headers.emplace_back(std::string(response_header), "ok");
  const auto& body = std::get<InvokeOk>(response).body;
  if (const auto* value = std::get_if<JsonBody>(&body)) {
    return answer(200, "application/json", std::move(headers), json_text(value->value));
  }
  if (const auto* text = std::get_if<TextBody>(&body)) {
    return answer(200, "text/plain", std::move(headers), text->text);
  }
  const auto& bytes = std::get<BytesBody>(body).bytes;
  return answer(200, "application/octet-stream", std::move(headers),
                std::string(bytes.begin(), bytes.end()));
}

HttpAnswer scheme_no_reply(std::string_view origin) {
  // Carries the CORS headers, unlike `scheme_use_channel`, so the request itself does not fail and
  // trigger a re-send over the channel.
  return answer(403, "text/plain", cors_headers(origin), {});
}

HttpAnswer scheme_use_channel(std::string_view why) {
  // The header list is empty on purpose; `answer` adds only Content-Type.
  return answer(503, "text/plain", {}, std::string(why));
}

HttpAnswer scheme_reply_lost(std::string_view origin) {
  return refuse(origin, 500, reply_lost_text);
}

// Looks at nothing but the callback, so {"callback":7} gives 7 although "cmd" is missing. Text
// over the size limit is not parsed at all, and -1, 1.5 or 4294967296 give nothing.
std::optional<std::uint32_t> channel_message_callback(std::string_view text) {
  if (text.size() > max_request_size) return std::nullopt;
  json message = read_json(text);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  return as_id(TreeFields(message).unsigned_integer("callback"));
}

ChannelDecoded decode_channel_message_reference(std::string_view text) {
  if (text.size() > max_request_size) return malformed("too large");
  json message = read_json_reference(text);
  if (message.is_discarded()) return malformed("not valid JSON");
  if (!message.is_object()) return malformed(not_an_object);
  TreeFields fields(message);
  return decode_fields(fields);
}

ChannelDecoded decode_channel_message(std::string_view text, std::size_t padding) {
  if (text.size() > max_request_size) return malformed("too large");
  const auto parsed = fast_json::parse(text, padding);
  // The parse has three outcomes: refused text ends here, a result without a root goes to the
  // reference decoder, and a root is decoded in place. `refused` must be tested first, or refused
  // text without a root would be read a second time.
  if (parsed.refused) return malformed("not valid JSON");
  if (!parsed.root) return decode_channel_message_reference(text);
  if (!parsed.root->is_object()) return malformed(not_an_object);
  FastFields fields(parsed.root->get_object().value_unsafe());
  return decode_fields(fields);
}

InvokeResponse channel_not_text() { return error_text("message must be a JSON text"); }

std::string encode_channel_reply(const InvokeResponse& response) {
  // Written in the order nlohmann would write the record's sorted keys, into one text: the
  // body, however large, is written once, straight into its place.
  const auto record = [](auto write_body, std::size_t body_size, std::string_view kind,
                         std::string_view verdict) {
    std::string text;
    // The fixed text around the body is 33 characters, and "json" with "error" adds the most, 9,
    // so 42 fit in the 48.
    text.reserve(body_size + 48);
    text.append(R"({"body":)");
    write_body(text);
    text.append(R"(,"kind":")").append(kind);
    text.append(R"(","response":")").append(verdict).append(R"("})");
    return text;
  };
  const auto value_writer = [](const json& value) {
    // Captures by reference, which holds because `record` calls the writer before `response` can
    // go away.
    return [&value](std::string& text) { write_json(value, text); };
  };
  if (const auto* error = std::get_if<InvokeError>(&response)) {
    return record(value_writer(error->value), json_size_hint(error->value), "json", "error");
  }
  const auto& body = std::get<InvokeOk>(response).body;
  if (const auto* value = std::get_if<JsonBody>(&body)) {
    return record(value_writer(value->value), json_size_hint(value->value), "json", "ok");
  }
  if (const auto* text = std::get_if<TextBody>(&body)) {
    // The 2 is for the quotes. Escapes can make the text longer than this estimate, in which case
    // the string grows.
    return record([text](std::string& out) { write_json_string(text->text, out); },
                  text->text.size() + 2, "text", "ok");
  }
  // Bytes travel as an array of numbers, up to four characters each.
  const auto& bytes = std::get<BytesBody>(body).bytes;
  const auto write_bytes = [&bytes](std::string& out) {
    out.push_back('[');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) out.push_back(',');
      // A byte has at most three digits, so `to_chars` cannot run out of room. It writes no
      // terminator; the returned `ptr` marks the end.
      char digits[4];
      out.append(digits, std::to_chars(digits, digits + sizeof digits, bytes[i]).ptr);
    }
    out.push_back(']');
  };
  // An upper bound of three digits and a comma per byte plus the brackets: the bytes 0 and 255
  // reserve 10 characters for "[0,255]", which needs 7.
  return record(write_bytes, bytes.size() * 4 + 2, "bytes", "ok");
}

std::string channel_no_reply() { return "null"; }

}  // namespace casement
