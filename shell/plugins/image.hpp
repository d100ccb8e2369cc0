#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <tl/expected.hpp>

#include "shell/platform/image_codec.hpp"
#include "shell/core/plugin.hpp"
#include "shell/core/resources.hpp"

namespace casement {

// An RGBA image that pages hold by resource id. Never changes once made.
class Image final : public Resource {
 public:
  // From straight RGBA rows; the byte count must be width * height * 4.
  static tl::expected<std::shared_ptr<Image>, std::string> from_rgba(Bytes rgba,
                                                                     std::uint32_t width,
                                                                     std::uint32_t height);
  // From an encoded image (PNG, ICO, ...).
  static tl::expected<std::shared_ptr<Image>, std::string> from_bytes(
      std::span<const std::uint8_t> encoded);
  // From an encoded image file; only regular files of at most `max_image_file_bytes`.
  static tl::expected<std::shared_ptr<Image>, std::string> from_path(const std::string& path);

  const Bytes& rgba() const { return m_image.rgba; }
  std::uint32_t width() const { return m_image.width; }
  std::uint32_t height() const { return m_image.height; }

  explicit Image(DecodedImage image) : m_image(std::move(image)) {}

 private:
  DecodedImage m_image;
};

inline constexpr std::uint64_t max_image_file_bytes = std::uint64_t{64} << 20;

// The image under `rid`, or the text for an id that names nothing or something else.
tl::expected<std::shared_ptr<Image>, std::string> image_resource(const ResourceTable& resources,
                                                                 ResourceId rid);

// The "image" plugin: new, from_bytes and from_path make an image resource and answer with
// its id; rgba answers with its bytes, size with {width, height}.
std::unique_ptr<Plugin> make_image_plugin(ResourceTable& resources);

}  // namespace casement
