#pragma once

// PNG images for tests and benchmarks: real ones written with libpng, and hand-built files whose
// chunks a test chooses (bombs, truncated data).

#include <png.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovro_driver_sdk::testing {

using Bytes = std::vector<std::uint8_t>;

struct PngShape {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  bool interlaced = false;
  int compression = 1;
};

// Writes `rows` (of `shape`) as a PNG file; empty when libpng refuses.
Bytes encode_png(const PngShape& shape, png_bytep* rows);

// Fills each sample from `sample(x, y, channel)`, 16-bit samples from the same value in both bytes.
template <class Sample>
Bytes write_png(const PngShape& shape, Sample sample) {
  const int channels = shape.color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                       : shape.color_type == PNG_COLOR_TYPE_RGB     ? 3
                       : shape.color_type == PNG_COLOR_TYPE_GA      ? 2
                                                                    : 1;
  const std::size_t bytes_per_sample = shape.bit_depth == 16 ? 2 : 1;
  std::vector<png_byte> image(std::size_t{shape.width} * shape.height * channels * bytes_per_sample);
  std::vector<png_bytep> rows(shape.height);
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    rows[y] = image.data() + std::size_t{y} * shape.width * channels * bytes_per_sample;
    for (std::uint32_t x = 0; x < shape.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const auto value = static_cast<png_byte>(sample(x, y, c));
        png_bytep at = rows[y] + (std::size_t{x} * channels + c) * bytes_per_sample;
        at[0] = value;
        if (bytes_per_sample == 2) {
          at[1] = value;
        }
      }
    }
  }
  return encode_png(shape, rows.data());
}

Bytes zlib_compress(const Bytes& raw);

void append_chunk(Bytes& png, std::string_view type, const Bytes& data);

Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t color);

// A 2×2 grey image whose IDAT is real, with `ancillary` chunks placed before it.
Bytes png_with_chunks(const std::vector<std::pair<std::string, Bytes>>& ancillary);

// An RGB image of `width` × `height` whose pixel data is a few kilobytes of compressed zeros: the
// header asks for far more memory than the file holds.
Bytes decompression_bomb(std::uint32_t width, std::uint32_t height);

struct JpegInfo {
  int width = 0;
  int height = 0;
  int subsampling = -1;
  Bytes rgb;
};

// The size, chroma subsampling and pixels of a JPEG image; empty when it cannot be read.
std::optional<JpegInfo> read_jpeg(const Bytes& jpeg);

}  // namespace ovro_driver_sdk::testing
