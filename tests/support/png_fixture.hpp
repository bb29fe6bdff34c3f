#pragma once

// PNG images for tests and benchmarks: real ones written with libpng, and hand-built files whose
// chunks a test chooses (bombs, truncated data).

#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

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

// libpng's error jump must land in a frame that changes nothing after its setjmp.
inline Bytes encode_png(const PngShape& shape, png_bytep* rows) {
  auto out = std::make_unique<Bytes>();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, out.get(),
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* sink = static_cast<Bytes*>(png_get_io_ptr(p));
        sink->insert(sink->end(), data, data + length);
      },
      [](png_structp) {});
  png_set_compression_level(png, shape.compression);
  png_set_IHDR(png, info, shape.width, shape.height, shape.bit_depth, shape.color_type,
               shape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  static png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  if (shape.color_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, palette, 4);
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::move(*out);
}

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

inline Bytes zlib_compress(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  out.resize(size);
  return out;
}

inline void append_chunk(Bytes& png, std::string_view type, const Bytes& data) {
  auto put32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      png.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  };
  put32(static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type.begin(), type.end());
  png.insert(png.end(), data.begin(), data.end());
  put32(static_cast<std::uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

inline Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t color) {
  Bytes data;
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      data.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  }
  data.insert(data.end(), {depth, color, 0, 0, 0});
  return data;
}

// A 2×2 grey image whose IDAT is real, with `ancillary` chunks placed before it.
inline Bytes png_with_chunks(const std::vector<std::pair<std::string, Bytes>>& ancillary) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  append_chunk(png, "IHDR", ihdr(2, 2, 8, 0));
  for (const auto& [type, data] : ancillary) {
    append_chunk(png, type, data);
  }
  append_chunk(png, "IDAT", zlib_compress({0, 10, 20, 0, 30, 40}));
  append_chunk(png, "IEND", {});
  return png;
}

// An RGB image of `width` × `height` whose pixel data is a few kilobytes of compressed zeros: the
// header asks for far more memory than the file holds.
inline Bytes decompression_bomb(std::uint32_t width, std::uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  append_chunk(png, "IHDR", ihdr(width, height, 8, 2));
  append_chunk(png, "IDAT", zlib_compress(Bytes(std::size_t{4} << 20, 0)));
  append_chunk(png, "IEND", {});
  return png;
}

struct JpegInfo {
  int width = 0;
  int height = 0;
  int subsampling = -1;
  Bytes rgb;
};

inline std::optional<JpegInfo> read_jpeg(const Bytes& jpeg) {
  tjhandle handle = tjInitDecompress();
  JpegInfo info;
  int colorspace = 0;
  auto* data = const_cast<unsigned char*>(jpeg.data());
  if (tjDecompressHeader3(handle, data, jpeg.size(), &info.width, &info.height, &info.subsampling,
                          &colorspace) != 0) {
    tjDestroy(handle);
    return std::nullopt;
  }
  info.rgb.resize(std::size_t(info.width) * info.height * 3);
  const int failed =
      tjDecompress2(handle, data, jpeg.size(), info.rgb.data(), info.width, 0, info.height, TJPF_RGB, 0);
  tjDestroy(handle);
  if (failed != 0) {
    return std::nullopt;
  }
  return info;
}

}  // namespace ovro_driver_sdk::testing
