// The image decoders as the image plugin feeds them page bytes: PNG, ICO, BMP and whatever
// else the platform's decoder reads.
#include "shell/plugins/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace casement;
  auto image = Image::from_bytes(Bytes(data, data + size));
  if (image && (*image)->rgba().size() != std::size_t{4} * (*image)->width() * (*image)->height()) {
    __builtin_trap();
  }
  return 0;
}
