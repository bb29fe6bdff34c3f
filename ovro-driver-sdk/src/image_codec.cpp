#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ovro_driver_sdk/screenshot.hpp"

namespace ovro_driver_sdk {
namespace {

// Rows in a row of blocks: the encoder takes the image one such row at a time.
constexpr std::uint32_t kBlockSide = DCTSIZE;

// Both libraries report a fatal error by a callback that must not return: it longjmps back to the
// setjmp of the public function that is running. Everything that function touches after its setjmp
// lives in this heap object, so nothing it changed is lost by the jump, and its destructor frees
// whatever either library had allocated.
struct Codec {
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 64] = {};

  const std::uint8_t* input = nullptr;
  std::size_t input_size = 0;
  std::size_t input_offset = 0;

  png_structp png = nullptr;
  png_infop info = nullptr;
  bool interlaced = false;

  jpeg_compress_struct jpeg{};
  jpeg_error_mgr jpeg_errors{};
  bool jpeg_created = false;
  unsigned char* jpeg_out = nullptr;
  unsigned long jpeg_size = 0;

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rows;
  std::vector<png_bytep> row_pointers;

  // One row of 8×8 blocks as the encoder takes it: Y, Cb and Cr planes of 8 rows each, every row
  // `padded_width` samples wide (whole blocks).
  std::uint32_t padded_width = 0;
  std::vector<std::uint8_t> planes;
  std::array<std::array<JSAMPROW, kBlockSide>, 3> plane_rows{};
  std::array<JSAMPARRAY, 3> plane_image{};

  Codec() = default;
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;
  ~Codec() {
    if (png != nullptr) {
      png_destroy_read_struct(&png, &info, nullptr);
    }
    if (jpeg_created) {
      jpeg_destroy_compress(&jpeg);
    }
    std::free(jpeg_out);
  }

  [[noreturn]] void fail(const char* text) {
    std::snprintf(message, sizeof message, "%s", text);
    std::longjmp(jump, 1);
  }
};

// The library's own limit on either side, below what the file format allows.
constexpr std::uint32_t kLibraryMaxSide = JPEG_MAX_DIMENSION;

// Every ancillary chunk libpng knows; none is needed for the pixels, so all are skipped unread.
constexpr png_byte kAncillaryChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0"
    "sCAL\0sPLT\0sRGB\0tEXt\0tIME\0tRNS\0zTXt";

void on_png_error(png_structp png, png_const_charp text) {
  static_cast<Codec*>(png_get_error_ptr(png))->fail(text);
}

void on_png_warning(png_structp, png_const_charp) {}

void read_png_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* codec = static_cast<Codec*>(png_get_io_ptr(png));
  if (length > codec->input_size - codec->input_offset) {
    codec->fail("PNG data ends early");
  }
  std::memcpy(out, codec->input + codec->input_offset, length);
  codec->input_offset += length;
}

void on_jpeg_error(j_common_ptr jpeg) {
  auto* codec = static_cast<Codec*>(jpeg->client_data);
  char text[JMSG_LENGTH_MAX];
  (*jpeg->err->format_message)(jpeg, text);
  codec->fail(text);
}

// Reads the header and sets the decoder up to give 8-bit RGB rows. Refuses, before any pixel memory
// is allocated, an image too large in its stored form or as RGB.
void open_png(Codec& codec, std::span<const std::uint8_t> png, std::size_t max_decoded_bytes) {
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) {
    codec.fail("not a PNG image");
  }
  codec.input = png.data();
  codec.input_size = png.size();
  codec.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &codec, on_png_error, on_png_warning);
  if (codec.png == nullptr) {
    codec.fail("cannot create the PNG decoder");
  }
  codec.info = png_create_info_struct(codec.png);
  if (codec.info == nullptr) {
    codec.fail("cannot create the PNG decoder");
  }
  png_set_read_fn(codec.png, &codec, read_png_bytes);
  png_set_user_limits(codec.png, kMaxJpegSide, kMaxJpegSide);
  png_set_keep_unknown_chunks(codec.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(codec.png, PNG_HANDLE_CHUNK_NEVER, kAncillaryChunks,
                              static_cast<int>(sizeof kAncillaryChunks / 5));
  png_read_info(codec.png, codec.info);

  codec.width = png_get_image_width(codec.png, codec.info);
  codec.height = png_get_image_height(codec.png, codec.info);
  if (codec.width == 0 || codec.height == 0 || codec.width > kMaxJpegSide || codec.height > kMaxJpegSide) {
    codec.fail("image dimensions out of range");
  }
  const std::uint64_t stored = std::uint64_t{png_get_rowbytes(codec.png, codec.info)} * codec.height;
  const std::uint64_t rgb = std::uint64_t{codec.width} * codec.height * 3;
  if (stored > max_decoded_bytes || rgb > max_decoded_bytes) {
    codec.fail("decoded image exceeds the memory limit");
  }

  const int color = png_get_color_type(codec.png, codec.info);
  const int depth = png_get_bit_depth(codec.png, codec.info);
  if (color == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(codec.png);
  }
  if ((color & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) {
    png_set_expand_gray_1_2_4_to_8(codec.png);
  }
  if (depth == 16) {
    png_set_strip_16(codec.png);
  }
  if ((color & PNG_COLOR_MASK_ALPHA) != 0) {
    png_set_strip_alpha(codec.png);
  }
  if ((color & PNG_COLOR_MASK_COLOR) == 0) {
    png_set_gray_to_rgb(codec.png);
  }
  codec.interlaced = png_set_interlace_handling(codec.png) > 1;
  png_read_update_info(codec.png, codec.info);
  if (png_get_rowbytes(codec.png, codec.info) != std::size_t{codec.width} * 3) {
    codec.fail("unexpected PNG row layout");
  }
}

// The encoder takes Y, Cb and Cr planes that the caller converts, so that it never sizes a buffer
// from the image: the library refuses a side above 65,500 pixels when it starts, while the file
// format allows 65,535. A larger side starts at the library's limit, and the sizes it then works
// from are set to the image's own; nothing it allocated depends on them (no colour converter,
// downsampler or row buffer exists for planes given directly), and the frame header it writes on
// the first row takes the image's size.
void open_jpeg(Codec& codec) {
  codec.jpeg.err = jpeg_std_error(&codec.jpeg_errors);
  codec.jpeg_errors.error_exit = on_jpeg_error;
  codec.jpeg.client_data = &codec;
  jpeg_create_compress(&codec.jpeg);
  codec.jpeg_created = true;
  jpeg_mem_dest(&codec.jpeg, &codec.jpeg_out, &codec.jpeg_size);
  codec.jpeg.image_width = std::min(codec.width, kLibraryMaxSide);
  codec.jpeg.image_height = std::min(codec.height, kLibraryMaxSide);
  codec.jpeg.input_components = 3;
  codec.jpeg.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&codec.jpeg);
  jpeg_set_quality(&codec.jpeg, 80, TRUE);
  for (int i = 0; i < codec.jpeg.num_components; ++i) {
    codec.jpeg.comp_info[i].h_samp_factor = 1;
    codec.jpeg.comp_info[i].v_samp_factor = 1;
  }
  codec.jpeg.raw_data_in = TRUE;
  jpeg_start_compress(&codec.jpeg, TRUE);

  const JDIMENSION block_columns = (codec.width + kBlockSide - 1) / kBlockSide;
  const JDIMENSION block_rows = (codec.height + kBlockSide - 1) / kBlockSide;
  if (codec.width != codec.jpeg.image_width || codec.height != codec.jpeg.image_height) {
    codec.jpeg.image_width = codec.width;
    codec.jpeg.image_height = codec.height;
#if JPEG_LIB_VERSION >= 70
    codec.jpeg.jpeg_width = codec.width;
    codec.jpeg.jpeg_height = codec.height;
#endif
    for (int i = 0; i < codec.jpeg.num_components; ++i) {
      jpeg_component_info& component = codec.jpeg.comp_info[i];
      component.width_in_blocks = block_columns;
      component.height_in_blocks = block_rows;
      component.downsampled_width = codec.width;
      component.downsampled_height = codec.height;
    }
    codec.jpeg.MCUs_per_row = block_columns;
    codec.jpeg.MCU_rows_in_scan = block_rows;
    codec.jpeg.total_iMCU_rows = block_rows;
  }

  codec.padded_width = block_columns * kBlockSide;
  codec.planes.resize(std::size_t{codec.padded_width} * kBlockSide * 3);
  for (std::size_t plane = 0; plane < 3; ++plane) {
    for (std::size_t row = 0; row < kBlockSide; ++row) {
      codec.plane_rows[plane][row] = codec.planes.data() + (plane * kBlockSide + row) * codec.padded_width;
    }
    codec.plane_image[plane] = codec.plane_rows[plane].data();
  }
}

// Full-range JFIF conversion in 16-bit fixed point; Cb and Cr round with one half less a little, so
// that they never pass 255.
constexpr int kFixBits = 16;
constexpr std::int32_t fix(double value) {
  return static_cast<std::int32_t>(value * (1 << kFixBits) + 0.5);
}

void rgb_to_ycc(const std::uint8_t* rgb, std::uint32_t width, JSAMPROW y, JSAMPROW cb, JSAMPROW cr) {
  constexpr std::int32_t kHalf = 1 << (kFixBits - 1);
  constexpr std::int32_t kChromaOffset = (128 << kFixBits) + kHalf - 1;
  for (std::uint32_t x = 0; x < width; ++x, rgb += 3) {
    const std::int32_t r = rgb[0];
    const std::int32_t g = rgb[1];
    const std::int32_t b = rgb[2];
    y[x] = static_cast<JSAMPLE>((fix(0.29900) * r + fix(0.58700) * g + fix(0.11400) * b + kHalf) >> kFixBits);
    cb[x] = static_cast<JSAMPLE>((-fix(0.16874) * r - fix(0.33126) * g + fix(0.5) * b + kChromaOffset) >>
                                 kFixBits);
    cr[x] = static_cast<JSAMPLE>((fix(0.5) * r - fix(0.41869) * g - fix(0.08131) * b + kChromaOffset) >>
                                 kFixBits);
  }
}

// Encodes one row of blocks from `count` (1 to 8) RGB rows. The right and bottom edges are filled by
// repeating the last column and the last row.
void write_block_row(Codec& codec, const std::uint8_t* const* rows, std::uint32_t count) {
  auto& planes = codec.plane_rows;
  for (std::uint32_t row = 0; row < kBlockSide; ++row) {
    if (row < count) {
      rgb_to_ycc(rows[row], codec.width, planes[0][row], planes[1][row], planes[2][row]);
      for (auto& plane : planes) {
        std::fill(plane[row] + codec.width, plane[row] + codec.padded_width, plane[row][codec.width - 1]);
      }
    } else {
      for (auto& plane : planes) {
        std::memcpy(plane[row], plane[row - 1], codec.padded_width);
      }
    }
  }
  if (jpeg_write_raw_data(&codec.jpeg, codec.plane_image.data(), kBlockSide) != kBlockSide) {
    codec.fail("the JPEG encoder did not take a row of blocks");
  }
}

// Row pointers into `rows` for `count` rows.
void point_rows(Codec& codec, std::uint32_t count) {
  const std::size_t stride = std::size_t{codec.width} * 3;
  codec.rows.resize(stride * count);
  codec.row_pointers.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    codec.row_pointers[i] = codec.rows.data() + stride * i;
  }
}

// Every row of blocks of an image whose rows `row_pointers` holds.
void write_all_rows(Codec& codec) {
  for (std::uint32_t y = 0; y < codec.height; y += kBlockSide) {
    write_block_row(codec, codec.row_pointers.data() + y, std::min(kBlockSide, codec.height - y));
  }
}

// The library writes the quantization tables before the frame header; the file carries the frame
// header first, after the JFIF segment: SOI, APP0, SOF, DQT, DQT, DHT×4, SOS.
void frame_before_tables(std::vector<std::uint8_t>& jpeg) {
  auto segment_end = [&](std::size_t at) { return at + 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]); };
  std::size_t first_table = 0;
  for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;
       at = segment_end(at)) {
    if (jpeg[at + 1] == 0xDB && first_table == 0) {
      first_table = at;
    } else if (jpeg[at + 1] == 0xC0 && first_table != 0 && segment_end(at) <= jpeg.size()) {
      std::rotate(jpeg.begin() + static_cast<std::ptrdiff_t>(first_table),
                  jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                  jpeg.begin() + static_cast<std::ptrdiff_t>(segment_end(at)));
      return;
    }
  }
}

std::vector<std::uint8_t> finish_jpeg(Codec& codec) {
  jpeg_finish_compress(&codec.jpeg);
  std::vector<std::uint8_t> jpeg(codec.jpeg_out, codec.jpeg_out + codec.jpeg_size);
  frame_before_tables(jpeg);
  return jpeg;
}

}  // namespace

std::expected<RgbImage, std::string> decode_png_rgb(std::span<const std::uint8_t> png,
                                                    std::size_t max_decoded_bytes) {
  auto codec = std::make_unique<Codec>();
  if (setjmp(codec->jump) != 0) {
    return std::unexpected(std::string(codec->message));
  }
  open_png(*codec, png, max_decoded_bytes);
  point_rows(*codec, codec->height);
  png_read_image(codec->png, codec->row_pointers.data());
  // A file that stops before its end chunk is truncated, whatever its pixels held.
  png_read_end(codec->png, nullptr);
  return RgbImage{codec->width, codec->height, std::move(codec->rows)};
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgb(const RgbImage& image) {
  auto codec = std::make_unique<Codec>();
  if (setjmp(codec->jump) != 0) {
    return std::unexpected(std::string(codec->message));
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxJpegSide || image.height > kMaxJpegSide ||
      image.pixels.size() != std::size_t{image.width} * image.height * 3) {
    codec->fail("image dimensions out of range");
  }
  codec->width = image.width;
  codec->height = image.height;
  open_jpeg(*codec);
  const std::size_t stride = std::size_t{image.width} * 3;
  codec->row_pointers.resize(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    codec->row_pointers[y] = const_cast<std::uint8_t*>(image.pixels.data()) + stride * y;
  }
  write_all_rows(*codec);
  return finish_jpeg(*codec);
}

std::expected<std::vector<std::uint8_t>, std::string> png_to_jpeg(std::span<const std::uint8_t> png,
                                                                  std::size_t max_decoded_bytes) {
  auto codec = std::make_unique<Codec>();
  if (setjmp(codec->jump) != 0) {
    return std::unexpected(std::string(codec->message));
  }
  open_png(*codec, png, max_decoded_bytes);
  open_jpeg(*codec);
  if (codec->interlaced) {
    // Adam7 fills every row on each pass, so the whole image is needed before the first row is done.
    point_rows(*codec, codec->height);
    png_read_image(codec->png, codec->row_pointers.data());
    write_all_rows(*codec);
  } else {
    point_rows(*codec, std::min(kBlockSide, codec->height));
    for (std::uint32_t y = 0; y < codec->height;) {
      const std::uint32_t count = std::min(kBlockSide, codec->height - y);
      png_read_rows(codec->png, codec->row_pointers.data(), nullptr, count);
      write_block_row(*codec, codec->row_pointers.data(), count);
      y += count;
    }
  }
  // A file that stops before its end chunk is truncated, whatever its pixels held.
  png_read_end(codec->png, nullptr);
  return finish_jpeg(*codec);
}

}  // namespace ovro_driver_sdk
