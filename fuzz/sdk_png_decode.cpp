// Fuzzes the PNG decoder of screenshot re-encoding. Any input either fails, or decodes to an image
// within the limits whose JPEG, made by the streaming conversion, decodes to the same size.
#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ovro_driver_sdk/screenshot.hpp"

namespace {

// Small enough that the fuzzer spends its time on the format, not on huge images.
constexpr std::size_t kFuzzDecodedLimit = std::size_t{16} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> png(data, size);
  auto image = ovro_driver_sdk::decode_png_rgb(png, kFuzzDecodedLimit);
  auto jpeg = ovro_driver_sdk::png_to_jpeg(png, kFuzzDecodedLimit);
  if (!image) {
    if (jpeg) {
      std::abort();
    }
    return 0;
  }
  if (image->width == 0 || image->height == 0 || image->width > ovro_driver_sdk::kMaxJpegSide ||
      image->height > ovro_driver_sdk::kMaxJpegSide ||
      image->pixels.size() != std::size_t{image->width} * image->height * 3 ||
      image->pixels.size() > kFuzzDecodedLimit) {
    std::abort();
  }
  if (!jpeg) {
    std::abort();
  }
  tjhandle handle = tjInitDecompress();
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  const int failed =
      tjDecompressHeader3(handle, jpeg->data(), jpeg->size(), &width, &height, &subsampling, &colorspace);
  tjDestroy(handle);
  if (failed != 0 || width != int(image->width) || height != int(image->height) ||
      subsampling != TJSAMP_444) {
    std::abort();
  }
  return 0;
}
