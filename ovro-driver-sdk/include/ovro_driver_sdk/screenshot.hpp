#pragma once

// Screenshots leave the computer as JPEG: the PNG images of a tool-call result are re-encoded at
// quality 80 with full-resolution colour before the result goes to the company.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovro_driver_sdk {

// The most memory a decoded image may take, in its stored form and as 8-bit RGB alike; the size is
// known from the header, so a larger image is refused before anything is allocated for it.
inline constexpr std::size_t kMaxDecodedImageBytes = std::size_t{512} * 1024 * 1024;
inline constexpr std::uint32_t kMaxJpegSide = 65'535;

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Rows of width × 3 bytes, top to bottom.
  std::vector<std::uint8_t> pixels;
};

// Decodes a PNG to 8-bit RGB: alpha dropped (not blended), grey spread, 16-bit samples reduced. A file
// that ends before its end chunk is refused as truncated.
// Ancillary chunks are skipped unread, so none of them can make the decoder inflate or allocate.
std::expected<RgbImage, std::string> decode_png_rgb(std::span<const std::uint8_t> png,
                                                    std::size_t max_decoded_bytes = kMaxDecodedImageBytes);

// Baseline JFIF at quality 80, 4:4:4, standard tables, sides of 1 to 65,535 pixels; the frame header
// comes before the tables.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgb(const RgbImage& image);

// Both steps at once, row by row, without holding the whole decoded image for a non-interlaced PNG.
std::expected<std::vector<std::uint8_t>, std::string> png_to_jpeg(
    std::span<const std::uint8_t> png, std::size_t max_decoded_bytes = kMaxDecodedImageBytes);

// The result text with every "image/png" item re-encoded as "image/jpeg" and the structured
// `screenshot_mime_type` updated, written as compact JSON; nothing when any step fails.
std::optional<std::string> screenshot_tool_result(std::string_view result);

}  // namespace ovro_driver_sdk
