#include "ovro_driver_sdk/screenshot.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>

#include "png_fixture.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"

namespace {

using namespace ovro_driver_sdk;
using namespace ovro_driver_sdk::testing;
using support::json::Value;

// Colour in the left half, transparent red-ish on the right: alpha must be dropped, not blended.
Bytes rgba_100x50() {
  return write_png({100, 50, PNG_COLOR_TYPE_RGB_ALPHA, 8, false}, [](std::uint32_t x, std::uint32_t, int c) {
    if (c == 3) {
      return x < 50 ? 255 : 0;
    }
    static constexpr int kLeft[] = {20, 120, 220};
    static constexpr int kRight[] = {200, 40, 40};
    return x < 50 ? kLeft[c] : kRight[c];
  });
}

std::string item(std::string_view mime_type, std::string_view data) {
  return R"({"type":"image","mimeType":")" + std::string(mime_type) + R"(","data":")" + std::string(data) +
         "\"}";
}

Value parse(const std::string& text) {
  auto value = support::json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Value();
}

Bytes jpeg_of(const Value& image_item) {
  auto bytes = support::base64::decode_standard(image_item["data"].get<std::string>());
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : Bytes{};
}

TEST(ScreenshotResult, ReencodesAnRgbaPngAsFullColourJpeg) {
  const std::string png = support::base64::encode_standard(rgba_100x50());
  auto out = screenshot_tool_result(R"({"content":[)" + item("image/png", png) +
                                    R"(,{"type":"text","text":"zoomed"}],"isError":false,)"
                                    R"("structuredContent":{"screenshot_mime_type":"image/png","w":100}})");
  ASSERT_TRUE(out);
  Value value = parse(*out);
  EXPECT_EQ(value["content"][0]["mimeType"], "image/jpeg");
  EXPECT_EQ(value["content"][1], (Value{{"type", "text"}, {"text", "zoomed"}}));
  EXPECT_EQ(value["structuredContent"]["screenshot_mime_type"], "image/jpeg");
  EXPECT_EQ(*out, support::json::write_compact(value));

  auto jpeg = read_jpeg(jpeg_of(value["content"][0]));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 100);
  EXPECT_EQ(jpeg->height, 50);
  EXPECT_EQ(jpeg->subsampling, TJSAMP_444);
  auto near = [&](int x, int y, std::array<int, 3> rgb) {
    const std::uint8_t* at = jpeg->rgb.data() + (std::size_t(y) * 100 + x) * 3;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(at[c], rgb[c], 6) << x << "," << y << " channel " << c;
    }
  };
  near(10, 10, {20, 120, 220});
  near(90, 40, {200, 40, 40});
}

TEST(ScreenshotResult, LeavesEverythingButPngItemsAsItWas) {
  const std::string png = support::base64::encode_standard(rgba_100x50());
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {R"({ "b": 1, "a": [ ] })", R"({"a":[],"b":1})"},
      {R"({"content":[)" + item("image/jpeg", "AAAA") +
           R"(],"structuredContent":{"screenshot_mime_type":"image/png"}})",
       R"({"content":[{"data":"AAAA","mimeType":"image/jpeg","type":"image"}],)"
       R"("structuredContent":{"screenshot_mime_type":"image/png"}})"},
      {R"({"content":[)" + item("Image/PNG", "!!") + "]}",
       R"({"content":[{"data":"!!","mimeType":"Image/PNG","type":"image"}]})"},
      {R"({"content":"none","structuredContent":{"screenshot_mime_type":1}})",
       R"({"content":"none","structuredContent":{"screenshot_mime_type":1}})"},
      {"[1,2]", "[1,2]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screenshot_tool_result(c.input), c.output) << c.input;
  }
}

TEST(ScreenshotResult, MarksTheStructuredMimeTypeOnlyWhereItExists) {
  const std::string png = support::base64::encode_standard(rgba_100x50());
  auto number = screenshot_tool_result(R"({"content":[)" + item("image/png", png) +
                                       R"(],"structuredContent":{"screenshot_mime_type":7}})");
  ASSERT_TRUE(number);
  EXPECT_EQ(parse(*number)["structuredContent"], (Value{{"screenshot_mime_type", "image/jpeg"}}));
  auto absent = screenshot_tool_result(R"({"content":[)" + item("image/png", png) +
                                       R"(],"structuredContent":{"x":1}})");
  ASSERT_TRUE(absent);
  EXPECT_EQ(parse(*absent)["structuredContent"], (Value{{"x", 1}}));
}

TEST(ScreenshotResult, AnyFailingItemGivesNothing) {
  const std::string png = support::base64::encode_standard(rgba_100x50());
  const std::string bomb = support::base64::encode_standard(decompression_bomb(20'000, 20'000));
  const std::string not_png = support::base64::encode_standard(std::string_view("GIF89a not a png"));
  const std::string unpadded = png.substr(0, png.find('='));
  const std::string cases[] = {
      "not json",
      R"({"content":[)" + item("image/png", png) + "," + item("image/png", "@@@@") + "]}",
      R"({"content":[)" + item("image/png", bomb) + "]}",
      R"({"content":[)" + item("image/png", not_png) + "]}",
      R"({"content":[{"type":"image","mimeType":"image/png","data":5}]})",
      R"({"content":[{"type":"image","mimeType":"image/png"}]})",
  };
  for (const auto& input : cases) {
    EXPECT_FALSE(screenshot_tool_result(input)) << input.substr(0, 120);
  }
  if (unpadded != png) {
    EXPECT_FALSE(screenshot_tool_result(R"({"content":[)" + item("image/png", unpadded) + "]}"));
  }
}

TEST(PngDecoder, ConvertsEveryLayoutTo8BitRgb) {
  struct Case {
    const char* name;
    PngShape shape;
    std::array<std::uint8_t, 3> first;  // the pixel at 0,0
  };
  auto sample = [](std::uint32_t x, std::uint32_t y, int c) { return (x == 0 && y == 0) ? 3 - c : 200; };
  const Case cases[] = {
      {"grey", {5, 3, PNG_COLOR_TYPE_GRAY, 8, false}, {3, 3, 3}},
      {"grey 16", {5, 3, PNG_COLOR_TYPE_GRAY, 16, false}, {3, 3, 3}},
      {"grey alpha", {5, 3, PNG_COLOR_TYPE_GA, 8, false}, {3, 3, 3}},
      {"rgb 16", {5, 3, PNG_COLOR_TYPE_RGB, 16, false}, {3, 2, 1}},
      {"rgba interlaced", {9, 9, PNG_COLOR_TYPE_RGB_ALPHA, 8, true}, {3, 2, 1}},
      {"palette", {5, 3, PNG_COLOR_TYPE_PALETTE, 8, false}, {0, 0, 255}},
  };
  for (const auto& c : cases) {
    const Bytes png = write_png(c.shape, c.shape.color_type == PNG_COLOR_TYPE_PALETTE
                                             ? [](std::uint32_t, std::uint32_t, int) { return 3; }
                                             : +sample);
    auto decoded = decode_png_rgb(png);
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->width, c.shape.width) << c.name;
    EXPECT_EQ(decoded->height, c.shape.height) << c.name;
    ASSERT_EQ(decoded->pixels.size(), std::size_t{c.shape.width} * c.shape.height * 3) << c.name;
    EXPECT_EQ((std::array{decoded->pixels[0], decoded->pixels[1], decoded->pixels[2]}), c.first) << c.name;
    // The streaming conversion takes the same path to the same image.
    auto jpeg = png_to_jpeg(png);
    ASSERT_TRUE(jpeg) << c.name;
    auto read = read_jpeg(*jpeg);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->width, int(c.shape.width)) << c.name;
  }
}

TEST(PngDecoder, RefusesAnImageTooLargeBeforeDecodingIt) {
  const Bytes small = rgba_100x50();
  // The larger of the stored form (RGBA: 4 bytes a pixel) and the RGB form decides.
  EXPECT_TRUE(decode_png_rgb(small, 100 * 50 * 4));
  auto refused = decode_png_rgb(small, 100 * 50 * 4 - 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "decoded image exceeds the memory limit");

  auto bomb = png_to_jpeg(decompression_bomb(20'000, 20'000));
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error(), "decoded image exceeds the memory limit");
  auto wide = png_to_jpeg(decompression_bomb(70'000, 1));
  EXPECT_FALSE(wide);
}

TEST(PngDecoder, SkipsAncillaryChunksUnread) {
  // A compressed text and a colour profile that each inflate to 64 MiB, and a chunk nobody knows.
  const Bytes flood = zlib_compress(Bytes(std::size_t{64} << 20, 'A'));
  Bytes ztxt = {'k', 0, 0};
  ztxt.insert(ztxt.end(), flood.begin(), flood.end());
  Bytes iccp = {'p', 0, 0};
  iccp.insert(iccp.end(), flood.begin(), flood.end());
  auto decoded = decode_png_rgb(png_with_chunks({{"zTXt", ztxt}, {"iCCP", iccp}, {"vpAg", Bytes(64, 1)}}));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 2u);
  EXPECT_EQ((std::vector<std::uint8_t>(decoded->pixels.begin(), decoded->pixels.begin() + 6)),
            (std::vector<std::uint8_t>{10, 10, 10, 20, 20, 20}));
}

TEST(PngDecoder, RefusesBrokenFiles) {
  Bytes good = rgba_100x50();
  const Bytes cases[] = {
      {},
      Bytes(good.begin(), good.begin() + 8),
      Bytes(good.begin(), good.begin() + good.size() / 2),
      Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0},
  };
  for (const auto& bytes : cases) {
    EXPECT_FALSE(decode_png_rgb(bytes)) << bytes.size();
    EXPECT_FALSE(png_to_jpeg(bytes)) << bytes.size();
  }
}

TEST(PngDecoder, RefusesAFileThatEndsBeforeItsEndChunk) {
  const Bytes good = rgba_100x50();
  ASSERT_EQ(std::string(good.end() - 8, good.end() - 4), "IEND");
  const Bytes cases[] = {
      Bytes(good.begin(), good.end() - 12),  // no end chunk at all
      Bytes(good.begin(), good.end() - 4),   // the end chunk without its check value
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(good.size() - bytes.size());
    EXPECT_FALSE(decode_png_rgb(bytes));
    EXPECT_FALSE(png_to_jpeg(bytes));
    const std::string png = support::base64::encode_standard(bytes);
    EXPECT_FALSE(screenshot_tool_result(R"({"content":[)" + item("image/png", png) + "]}"));
  }
  EXPECT_TRUE(png_to_jpeg(good));
}

TEST(JpegEncoder, RefusesEmptyOrOversizedImages) {
  EXPECT_FALSE(encode_jpeg_rgb(RgbImage{}));
  EXPECT_FALSE(encode_jpeg_rgb(RgbImage{2, 2, Bytes(5, 0)}));
  auto jpeg = encode_jpeg_rgb(RgbImage{2, 1, Bytes{255, 0, 0, 0, 0, 255}});
  ASSERT_TRUE(jpeg);
  auto read = read_jpeg(*jpeg);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->subsampling, TJSAMP_444);
  // A JFIF file: start of image, then the APP0 "JFIF" segment.
  EXPECT_EQ((Bytes(jpeg->begin(), jpeg->begin() + 4)), (Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
  EXPECT_EQ(std::string(jpeg->begin() + 6, jpeg->begin() + 10), "JFIF");
}

// The markers of the segments before the entropy-coded data, SOS included.
std::vector<std::uint8_t> header_markers(const Bytes& jpeg) {
  std::vector<std::uint8_t> markers;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    markers.push_back(jpeg[at + 1]);
    if (jpeg[at + 1] == 0xDA) {
      break;
    }
    at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  }
  return markers;
}

// Width and height as the start-of-frame segment gives them.
std::pair<std::uint32_t, std::uint32_t> frame_size(const Bytes& jpeg, std::size_t* sof_at = nullptr) {
  std::size_t at = 2;
  while (at + 9 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xC0) {
    at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  }
  if (at + 9 > jpeg.size()) {
    return {0, 0};
  }
  if (sof_at != nullptr) {
    *sof_at = at;
  }
  return {std::uint32_t{jpeg[at + 7]} << 8 | jpeg[at + 8], std::uint32_t{jpeg[at + 5]} << 8 | jpeg[at + 6]};
}

struct DecodeErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Decodes with libjpeg, warnings (such as data left after the last block) ignored; empty on an error.
Bytes decode_rgb(const Bytes& jpeg) {
  auto errors = std::make_unique<DecodeErrors>();
  auto info = std::make_unique<jpeg_decompress_struct>();
  auto rgb = std::make_unique<Bytes>();
  info->err = jpeg_std_error(&errors->manager);
  errors->manager.error_exit = [](j_common_ptr common) {
    std::longjmp(reinterpret_cast<DecodeErrors*>(common->err)->jump, 1);
  };
  errors->manager.emit_message = [](j_common_ptr, int) {};
  if (setjmp(errors->jump) != 0) {
    jpeg_destroy_decompress(info.get());
    return {};
  }
  jpeg_create_decompress(info.get());
  jpeg_mem_src(info.get(), jpeg.data(), jpeg.size());
  jpeg_read_header(info.get(), TRUE);
  info->out_color_space = JCS_RGB;
  jpeg_start_decompress(info.get());
  const std::size_t stride = std::size_t{info->output_width} * 3;
  rgb->resize(stride * info->output_height);
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = rgb->data() + stride * info->output_scanline;
    jpeg_read_scanlines(info.get(), &row, 1);
  }
  jpeg_finish_decompress(info.get());
  jpeg_destroy_decompress(info.get());
  return std::move(*rgb);
}

TEST(JpegEncoder, WritesTheFrameBeforeItsTables) {
  auto streamed = png_to_jpeg(rgba_100x50());
  ASSERT_TRUE(streamed) << streamed.error();
  auto whole = encode_jpeg_rgb(RgbImage{3, 2, Bytes(18, 90)});
  ASSERT_TRUE(whole) << whole.error();
  const std::vector<std::uint8_t> order = {0xE0, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA};
  EXPECT_EQ(header_markers(*streamed), order);
  EXPECT_EQ(header_markers(*whole), order);
  EXPECT_TRUE(read_jpeg(*streamed));
}

// The planes the encoder is given are what the library's own colour conversion and edge filling make
// of the image: the file is the library's, byte for byte, once its frame header comes first.
TEST(JpegEncoder, EncodesAsTheLibraryItselfWould) {
  const PngShape shape{61, 37, PNG_COLOR_TYPE_RGB, 8, false};
  auto sample = [](std::uint32_t x, std::uint32_t y, int c) {
    return static_cast<int>((x * 7 + y * 13 + static_cast<std::uint32_t>(c) * 101) % 256);
  };
  const Bytes png = write_png(shape, sample);
  auto ours = png_to_jpeg(png);
  ASSERT_TRUE(ours) << ours.error();
  auto rgb = decode_png_rgb(png);
  ASSERT_TRUE(rgb);

  tjhandle handle = tjInitCompress();
  unsigned char* theirs = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(handle, rgb->pixels.data(), 61, 0, 37, TJPF_RGB, &theirs, &size, TJSAMP_444, 80,
                        TJFLAG_ACCURATEDCT),
            0);
  Bytes library(theirs, theirs + size);
  tjFree(theirs);
  tjDestroy(handle);
  ASSERT_EQ(header_markers(library),
            (std::vector<std::uint8_t>{0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
  EXPECT_EQ(ours->size(), library.size());
  EXPECT_TRUE(std::is_permutation(ours->begin(), ours->end(), library.begin(), library.end()));
  // Past the headers the two are the same bytes.
  const auto sos = [](const Bytes& jpeg) {
    for (std::size_t at = 2; at + 1 < jpeg.size(); ++at) {
      if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA) {
        return at;
      }
    }
    return jpeg.size();
  };
  EXPECT_EQ(Bytes(ours->begin() + static_cast<std::ptrdiff_t>(sos(*ours)), ours->end()),
            Bytes(library.begin() + static_cast<std::ptrdiff_t>(sos(library)), library.end()));
}

// Sides from 65,501 to 65,535 pixels, beyond the JPEG library's own limit of 65,500. The other side
// stays within one row (or column) of 8×8 blocks, so that a copy whose frame claims 65,496 pixels
// decodes with the library and shows the encoded pixels of that part.
TEST(JpegEncoder, EncodesSidesUpTo65535) {
  const PngShape shapes[] = {
      {65'535, 8, PNG_COLOR_TYPE_RGB, 8, false},
      {8, 65'535, PNG_COLOR_TYPE_RGB, 8, false},
      {65'501, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
      {5, 65'520, PNG_COLOR_TYPE_GRAY, 8, false},
  };
  auto sample = [](std::uint32_t x, std::uint32_t y, int c) {
    const int ramp = static_cast<int>((x + y) >> 8);
    return c == 0 ? ramp : c == 1 ? 128 : 255 - ramp;
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
    auto jpeg = png_to_jpeg(write_png(shape, sample));
    ASSERT_TRUE(jpeg) << jpeg.error();
    std::size_t sof = 0;
    EXPECT_EQ(frame_size(*jpeg, &sof), std::pair(shape.width, shape.height));
    EXPECT_EQ((Bytes(jpeg->end() - 2, jpeg->end())), (Bytes{0xFF, 0xD9}));

    const bool wide = shape.width > shape.height;
    Bytes prefix = *jpeg;
    prefix[sof + (wide ? 7 : 5)] = 65'496 >> 8;
    prefix[sof + (wide ? 8 : 6)] = 65'496 & 0xFF;
    const Bytes rgb = decode_rgb(prefix);
    const std::uint32_t width = wide ? 65'496 : shape.width;
    const std::uint32_t height = wide ? shape.height : 65'496;
    ASSERT_EQ(rgb.size(), std::size_t{width} * height * 3);
    int worst = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
          const int expected = shape.color_type == PNG_COLOR_TYPE_GRAY ? sample(x, y, 0) : sample(x, y, c);
          worst = std::max(worst, std::abs(rgb[(std::size_t{y} * width + x) * 3 + c] - expected));
        }
      }
    }
    EXPECT_LE(worst, 6);
  }
}

}  // namespace
