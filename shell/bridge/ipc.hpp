#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace casement {

using Bytes = std::vector<std::uint8_t>;

// The arguments of a call: a JSON value (usually an object of argument keys) or raw bytes
// when the page passed a byte array.
using InvokePayload = std::variant<nlohmann::json, Bytes>;

// What a handler answers with on success.
struct JsonBody {
  nlohmann::json value;
};
struct TextBody {
  std::string text;
};
struct BytesBody {
  Bytes bytes;
};
using ResponseBody = std::variant<JsonBody, TextBody, BytesBody>;

struct InvokeOk {
  ResponseBody body;
};
// A refusal or failure. Every refusal text travels as a JSON string.
struct InvokeError {
  nlohmann::json value;
};
using InvokeResponse = std::variant<InvokeOk, InvokeError>;

inline InvokeResponse ok_json(nlohmann::json value) { return InvokeOk{JsonBody{std::move(value)}}; }
inline InvokeResponse error_text(std::string message) {
  return InvokeError{nlohmann::json(std::move(message))};
}

// Answers one call exactly once. A responder that is dropped without being called leaves the
// page's promise pending; only the wrong-key path does that on purpose.
using Responder = std::function<void(InvokeResponse)>;

// One call as it arrives from a page, before the check.
struct InvokeRequest {
  std::string cmd;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  InvokePayload payload = nlohmann::json::object();
  std::string page_url;  // attached by the engine, never supplied by the page
  std::string window_label;
  std::string webview_label;
  std::string invoke_key;
  std::map<std::string, std::string> headers;
};

}  // namespace casement
