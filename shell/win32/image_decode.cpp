// Image decoding through the Windows Imaging Component.
#include <windows.h>
// After windows.h, which it builds on.
#include <wincodec.h>

#include "shell/platform/image_codec.hpp"
#include "shell/win32/com_ptr.hpp"
#include "shell/win32/text.hpp"

namespace casement {
namespace {

using win32::ComPtr;

// Turns an encoded image held in memory into RGBA pixels through Windows Imaging Component
// objects. decode_image() wraps the bytes in a stream, opens a decoder on it, picks the frame with
// the most pixels and copies that out converted. check() turns each HRESULT into an error text,
// and the first failure kept in `ok` makes the later decoding steps be skipped until it is
// returned.
tl::expected<void, std::string> check(HRESULT result, std::string_view what) {
  if (SUCCEEDED(result)) return {};
  return tl::make_unexpected("failed to decode image: " + std::string(what) + ": " +
                             win32::hresult_message(result));
}

// Decoding works on any thread: one that has no COM apartment gets one for the call.
class ComForCall {
 public:
  ComForCall() : m_result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComForCall() {
    // Each successful CoInitializeEx needs one CoUninitialize, also when it returned S_FALSE
    // because the thread had already joined. After RPC_E_CHANGED_MODE nothing was added, so
    // nothing is undone.
    if (SUCCEEDED(m_result)) CoUninitialize();
  }

 private:
  HRESULT m_result;  // RPC_E_CHANGED_MODE: the thread already has an apartment of its own
};

}  // namespace

tl::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t> encoded) {
  if (encoded.empty()) return tl::make_unexpected(std::string("failed to decode image: no data"));
  // The stream takes its length as a DWORD, so a larger size would be truncated by the cast below.
  if (encoded.size() > MAXDWORD) {
    return tl::make_unexpected(std::string("failed to decode image: too much data"));
  }
  // Declared before the COM pointers: destruction runs in reverse, so they are released while COM
  // is still initialised.
  ComForCall com;
  ComPtr<IWICImagingFactory> factory;
  if (auto ok = check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_PPV_ARGS(factory.put())),
                      "no imaging component");
      !ok) {
    return tl::make_unexpected(ok.error());
  }
  ComPtr<IWICStream> stream;
  auto ok = check(factory->CreateStream(stream.put()), "no stream");
  if (ok) {
    // The stream reads from the caller's memory without copying it, so `encoded` must stay valid
    // until CopyPixels is done.
    ok = check(stream->InitializeFromMemory(const_cast<BYTE*>(encoded.data()),
                                            static_cast<DWORD>(encoded.size())),
               "no stream");
  }
  ComPtr<IWICBitmapDecoder> decoder;
  if (ok) {
    ok = check(factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, decoder.put()),
               "unknown or broken image format");
  }
  UINT frames = 0;
  if (ok) ok = check(decoder->GetFrameCount(&frames), "no image in the data");
  if (ok && frames == 0) ok = tl::make_unexpected(std::string("failed to decode image: no image"));
  // An icon file holds several images: the largest one is the icon.
  ComPtr<IWICBitmapFrameDecode> chosen;
  UINT width = 0;
  UINT height = 0;
  for (UINT index = 0; ok && index < frames; ++index) {
    ComPtr<IWICBitmapFrameDecode> frame;
    UINT frame_width = 0;
    UINT frame_height = 0;
    // One unreadable frame ends the loop and fails the whole decode, even if a good frame was
    // already chosen.
    ok = check(decoder->GetFrame(index, frame.put()), "unreadable image");
    if (ok) ok = check(frame->GetSize(&frame_width, &frame_height), "unreadable image size");
    // Compares areas in 64 bits, as the product of two UINTs can overflow 32. Frames of 16x16,
    // 48x48 and 32x32 give 256, 2304 and 1024, so the second wins; on a tie the earlier frame
    // stays.
    if (ok && std::uint64_t{frame_width} * frame_height > std::uint64_t{width} * height) {
      chosen = frame;
      width = frame_width;
      height = frame_height;
    }
  }
  if (!ok) return tl::make_unexpected(ok.error());
  if (!chosen || width == 0 || height == 0) {
    return tl::make_unexpected(std::string("failed to decode image: the image is empty"));
  }
  // Checked before the pixel buffer is allocated, because the dimensions come from the encoded
  // data.
  if (auto allowed = check_image_size(width, height); !allowed) {
    return tl::make_unexpected(allowed.error());
  }
  ComPtr<IWICBitmapSource> rgba;
  ok = check(WICConvertBitmapSource(GUID_WICPixelFormat32bppRGBA, chosen.get(), rgba.put()),
             "cannot convert to RGBA");
  DecodedImage image;
  image.width = width;
  image.height = height;
  // Four bytes per pixel in tightly packed rows: 48x48 needs 9216 bytes with a stride of 192.
  image.rgba.resize(std::size_t{width} * height * 4);
  if (ok) {
    // The decoder reads the data only now: a file cut short fails here.
    ok = check(rgba->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.rgba.size()),
                                image.rgba.data()),
               "the image data is broken or cut short");
  }
  if (!ok) return tl::make_unexpected(ok.error());
  return image;
}

}  // namespace casement
