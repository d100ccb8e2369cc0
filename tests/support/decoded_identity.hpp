#pragma once

// Whether two decodings of one channel message are the same: the same refusal text, or the
// same call with a payload of the same kinds throughout.

#include <variant>

#include "shell/bridge/request.hpp"
#include "tests/support/json_identity.hpp"

namespace casement::testing {

inline bool same_payload(const InvokePayload& a, const InvokePayload& b) {
  if (a.index() != b.index()) return false;
  if (const auto* bytes = std::get_if<Bytes>(&a)) return *bytes == std::get<Bytes>(b);
  return same_json(std::get<nlohmann::json>(a), std::get<nlohmann::json>(b));
}

inline bool same_decoded(const ChannelDecoded& a, const ChannelDecoded& b) {
  if (a.index() != b.index()) return false;
  if (const auto* refusal = std::get_if<InvokeResponse>(&a)) {
    const auto* x = std::get_if<InvokeError>(refusal);
    const auto* y = std::get_if<InvokeError>(&std::get<InvokeResponse>(b));
    return x != nullptr && y != nullptr && same_json(x->value, y->value);
  }
  const auto& x = std::get<InvokeRequest>(a);
  const auto& y = std::get<InvokeRequest>(b);
  return x.cmd == y.cmd && x.callback == y.callback && x.error == y.error &&
         x.invoke_key == y.invoke_key && same_payload(x.payload, y.payload);
}

}  // namespace casement::testing
