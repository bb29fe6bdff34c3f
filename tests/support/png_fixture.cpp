#include "png_fixture.hpp"

#include <turbojpeg.h>
#include <zlib.h>

namespace ovro_driver_sdk::testing {

// libpng's error jump must land in a frame that changes nothing after its setjmp.
Bytes encode_png(const PngShape& shape, png_bytep* rows) {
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

Bytes zlib_compress(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  out.resize(size);
  return out;
}

void append_chunk(Bytes& png, std::string_view type, const Bytes& data) {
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

Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t color) {
  Bytes data;
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      data.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  }
  data.insert(data.end(), {depth, color, 0, 0, 0});
  return data;
}

Bytes png_with_chunks(const std::vector<std::pair<std::string, Bytes>>& ancillary) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  append_chunk(png, "IHDR", ihdr(2, 2, 8, 0));
  for (const auto& [type, data] : ancillary) {
    append_chunk(png, type, data);
  }
  append_chunk(png, "IDAT", zlib_compress({0, 10, 20, 0, 30, 40}));
  append_chunk(png, "IEND", {});
  return png;
}

Bytes decompression_bomb(std::uint32_t width, std::uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  append_chunk(png, "IHDR", ihdr(width, height, 8, 2));
  append_chunk(png, "IDAT", zlib_compress(Bytes(std::size_t{4} << 20, 0)));
  append_chunk(png, "IEND", {});
  return png;
}

std::optional<JpegInfo> read_jpeg(const Bytes& jpeg) {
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
