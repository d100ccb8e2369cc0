/*
 * Makes images from raw RGBA, encoded bytes or a file, stores them in the resource table and
 * serves their pixels and size by id. Each way of making one gives an expected value, which
 * ImagePlugin::add turns into a rejection or a new resource id. Raw pixels are checked against the
 * page limits here, while encoded data goes to decode_image. Lookups hand out shared pointers, so
 * an image in use stays alive even if its id goes away.
 */
#include "shell/plugins/image.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "shell/bridge/args.hpp"
#include "shell/plugins/resources.hpp"

namespace casement {
namespace {

// Gives a tl::unexpected rather than a finished expected, so functions with different value types
// can all return it.
tl::unexpected<std::string> fail(std::string text) {
  return tl::make_unexpected(std::move(text));
}

std::string dimensions(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// A page's path is UTF-8 text. A path built from a plain string reads it in the system's code
// page on Windows, where a name such as `C:\Users\Jürgen` then names a file that is not there.
std::filesystem::path file_path(const std::string& text) {
  // char8_t text makes std::filesystem read the bytes as UTF-8. The copy changes the character
  // type, not the bytes.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The whole file, when it is a regular file small enough to be an image we would make.
tl::expected<Bytes, std::string> read_image_file(const std::string& text) {
  if (text.empty()) return fail("the path is empty");
  if (auto refused = nul_in_path(text)) return fail(*refused);
  const std::string name = "`" + text + "`";
  const std::filesystem::path path = file_path(text);
  // The error_code overloads report failures as values; the plain ones would throw past the
  // expected result.
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return fail("could not read image file " + name + ": " + error.message());
  // status follows symbolic links, so a link to a regular file passes. Directories, pipes and
  // devices stop here, before they are opened.
  if (!std::filesystem::is_regular_file(status)) return fail(name + " is not a regular file");
  const auto size = std::filesystem::file_size(path, error);
  if (error) return fail("could not read image file " + name + ": " + error.message());
  // Compared before the buffer is allocated, so a file's size cannot ask for more than 64 << 20 =
  // 67108864 bytes. A file of exactly that size is accepted.
  if (size > max_image_file_bytes) {
    return fail("image file " + name + " is too large (" + std::to_string(size) +
                " bytes, at most " + std::to_string(max_image_file_bytes) + ")");
  }
  std::ifstream file(path, std::ios::binary);
  Bytes bytes(static_cast<std::size_t>(size));
  // read fails when fewer than `size` bytes arrive, so a file that shrank after it was measured is
  // refused. One that grew is read only up to the measured size.
  if (!file ||
      !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return fail("could not read image file " + name);
  }
  return bytes;
}

std::shared_ptr<Image> make_shared_image(DecodedImage decoded) {
  return std::make_shared<Image>(std::move(decoded));
}

// Each command either makes an image and hands it to `add`, or finds one through `image_arg`. The
// images live in the table, which must outlive the plugin.
class ImagePlugin final : public Plugin {
 public:
  explicit ImagePlugin(ResourceTable& resources) : m_resources(resources) {}

  std::string_view name() const override { return "image"; }

  bool handle(const CommandCall& call) override {
    if (call.command == "new") {
      add(call, from_rgba_args(call.payload));
    } else if (call.command == "from_bytes") {
      add(call, from_bytes_args(call.payload));
    } else if (call.command == "from_path") {
      // Image::from_path runs only when the argument was read; otherwise the argument's error goes
      // straight to `add`.
      add(call, arg_path(call.payload, "from_path", "path").and_then(Image::from_path));
    } else if (call.command == "rgba") {
      answer_rgba(call);
    } else if (call.command == "size") {
      answer_size(call);
    } else {
      return false;
    }
    return true;
  }

 private:
  static tl::expected<std::shared_ptr<Image>, std::string> from_rgba_args(
      const InvokePayload& payload) {
    // The size is checked before the pixels are read: a page's list of millions of numbers
    // is refused without being copied.
    auto width = arg_u32(payload, "new", "width");
    if (!width) return tl::make_unexpected(width.error());
    auto height = arg_u32(payload, "new", "height");
    if (!height) return tl::make_unexpected(height.error());
    if (auto allowed = check_image_size(*width, *height, max_page_image_pixels); !allowed) {
      return tl::make_unexpected(allowed.error());
    }
    auto rgba = arg_bytes(payload, "new", "rgba");
    if (!rgba) return tl::make_unexpected(rgba.error());
    return Image::from_rgba(std::move(*rgba), *width, *height);
  }

  // The encoded image comes as {bytes: [...]} or as the call's whole byte payload.
  static tl::expected<std::shared_ptr<Image>, std::string> from_bytes_args(
      const InvokePayload& payload) {
    // A byte payload is passed as a view of the bytes where they lie.
    if (const auto* raw = std::get_if<Bytes>(&payload)) return Image::from_bytes(*raw);
    auto bytes = arg_bytes(payload, "from_bytes", "bytes");
    if (!bytes) return tl::make_unexpected(bytes.error());
    return Image::from_bytes(*bytes);
  }

  tl::expected<std::shared_ptr<Image>, std::string> image_arg(const InvokePayload& payload,
                                                              std::string_view command) const {
    auto rid = arg_u32(payload, command, "rid");
    if (!rid) return tl::make_unexpected(rid.error());
    return image_resource(m_resources, *rid);
  }

  // The pixels travel as raw bytes: the page receives an ArrayBuffer.
  void answer_rgba(const CommandCall& call) const {
    auto image = image_arg(call.payload, "rgba");
    if (!image) return call.reject(image.error());
    call.respond(InvokeOk{BytesBody{(*image)->rgba()}});
  }

  void answer_size(const CommandCall& call) const {
    auto image = image_arg(call.payload, "size");
    if (!image) return call.reject(image.error());
    call.resolve({{"width", (*image)->width()}, {"height", (*image)->height()}});
  }

  // The table is touched only when there is an image, so a failed read or decode uses up no id.
  void add(const CommandCall& call, tl::expected<std::shared_ptr<Image>, std::string> image) {
    if (!image) return call.reject(image.error());
    call.resolve(m_resources.add(std::move(*image)));
  }

  ResourceTable& m_resources;
};

}  // namespace

tl::expected<void, std::string> check_image_size(std::uint32_t width, std::uint32_t height,
                                                std::uint64_t max_pixels) {
  if (width == 0 || height == 0) {
    return fail("an image of " + dimensions(width, height) + " pixels has no pixels");
  }
  // Widened to 64 bits before multiplying: 65536 x 65536 would wrap to 0 as a 32-bit product. A
  // size exactly at a limit is accepted.
  if (width > max_image_side || height > max_image_side ||
      std::uint64_t{width} * height > max_pixels) {
    return fail("an image of " + dimensions(width, height) + " pixels is too large (at most " +
                std::to_string(max_image_side) + " pixels a side and " +
                std::to_string(max_pixels) + " pixels in all)");
  }
  return {};
}

// Checks the size itself, so the limit holds for any caller, including those that already checked
// it before reading the pixels.
tl::expected<std::shared_ptr<Image>, std::string> Image::from_rgba(Bytes rgba, std::uint32_t width,
                                                                   std::uint32_t height) {
  if (auto allowed = check_image_size(width, height, max_page_image_pixels); !allowed) {
    return tl::make_unexpected(allowed.error());
  }
  // Four bytes a pixel: a 3 x 2 image needs 3 * 2 * 4 = 24 bytes. Both a shorter and a longer
  // buffer are refused.
  const std::uint64_t needed = std::uint64_t{width} * height * 4;
  if (rgba.size() != needed) {
    return fail("rgba has " + std::to_string(rgba.size()) + " bytes, but a " +
                dimensions(width, height) + " image needs " + std::to_string(needed));
  }
  return make_shared_image(DecodedImage{std::move(rgba), width, height});
}

tl::expected<std::shared_ptr<Image>, std::string> Image::from_bytes(
    std::span<const std::uint8_t> encoded) {
  return decode_image(encoded).map(make_shared_image);
}

tl::expected<std::shared_ptr<Image>, std::string> Image::from_path(const std::string& path) {
  auto bytes = read_image_file(path);
  if (!bytes) return tl::make_unexpected(bytes.error());
  // Only decoding errors get the path put in front; errors from read_image_file were returned
  // above with their own text.
  return decode_image(*bytes).map(make_shared_image).map_error([&](const std::string& error) {
    return "`" + path + "`: " + error;
  });
}

// Looks the id up as an Image first and then as any Resource. The second lookup tells an id of
// another type apart from one that names nothing, so each gets its own text.
tl::expected<std::shared_ptr<Image>, std::string> image_resource(const ResourceTable& resources,
                                                                 ResourceId rid) {
  if (auto image = resources.get<Image>(rid)) return image;
  if (resources.get<Resource>(rid))
    return fail("resource id " + std::to_string(rid) + " is not an image");
  return fail(resource_not_found(rid));
}

std::unique_ptr<Plugin> make_image_plugin(ResourceTable& resources) {
  return std::make_unique<ImagePlugin>(resources);
}

}  // namespace casement
