// Content sniffing of a served body, and the content type chosen from it and a path.
#include "shell/bridge/local_origin.hpp"
#include "shell/bridge/mime_sniff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  static_cast<void>(casement::sniff_mime_type(bytes));
  static_cast<void>(casement::content_type_for(bytes, "index.html"));
  static_cast<void>(casement::content_type_for(bytes, "image.svg"));
  return 0;
}
