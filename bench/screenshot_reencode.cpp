// Re-encoding a screenshot tool result (PNG inside base64 inside JSON, to JPEG the same way back),
// beside `pngtopnm | cjpeg -quality 80 -sample 1x1` on the same PNG in the same run: the same
// settings done by the reference command-line tools, pipeline and process start-up included. Wall
// time is what counts: the tools' work happens in their own processes. Every output of both is decoded
// and checked, outside the timed part.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "ovro_driver_sdk/screenshot.hpp"
#include "png_fixture.hpp"
#include "spread.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ovro_driver_sdk::testing::Bytes;

// Something like a desktop: a grainy gradient wallpaper, flat windows with borders, and rows of small
// "glyphs" that give the compressors real detail to work on.
Bytes screenshot_png(std::uint32_t width, std::uint32_t height) {
  auto sample = [=](std::uint32_t x, std::uint32_t y, int c) -> int {
    const bool window = (x / 480 + y / 360) % 2 == 0 && x % 480 > 20 && y % 360 > 40;
    if (window) {
      const bool text_row = (y % 24) < 14 && (x % 480) > 40 && (x % 480) < 440;
      if (text_row && ((x * 7 + y * 13 + (x / 9) * 31) % 11) < 4) {
        return c == 2 ? 40 : 30;
      }
      return c == 3 ? 255 : 236 + c * 4;
    }
    // A photograph's grain: what keeps real screenshots from compressing to nothing.
    const int grain = int(((x * 2654435761u) ^ (y * 2246822519u)) >> 28);
    const int wallpaper[] = {int(x * 90 / width) + 30 + grain, int(y * 120 / height) + 60 + grain,
                             160 + grain, 255};
    return wallpaper[c];
  };
  return ovro_driver_sdk::testing::write_png({width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 6}, sample);
}

struct Screenshot {
  Bytes png;
  std::string result;  // a tool result carrying it, as the kit receives it
  fs::path file;       // the same PNG for the command-line tools
};

const Screenshot& screenshot(std::uint32_t width, std::uint32_t height) {
  static velkor_test::TempDir folder("bench");
  static std::map<std::uint32_t, Screenshot> made;
  auto found = made.find(width);
  if (found != made.end()) {
    return found->second;
  }
  Screenshot shot;
  shot.png = screenshot_png(width, height);
  shot.result = support::json::write_compact(support::json::Value{
      {"content", support::json::Value::array({{{"type", "image"},
                                                {"mimeType", "image/png"},
                                                {"data", support::base64::encode_standard(shot.png)}},
                                               {{"type", "text"}, {"text", "desktop"}}})},
      {"structuredContent", {{"screenshot_mime_type", "image/png"}, {"display_count", 1}}}});
  shot.file = folder / ("shot-" + std::to_string(width) + ".png");
  std::ofstream(shot.file, std::ios::binary)
      .write(reinterpret_cast<const char*>(shot.png.data()), static_cast<std::streamsize>(shot.png.size()));
  return made.emplace(width, std::move(shot)).first->second;
}

bool is_full_colour_jpeg(const Bytes& jpeg, int width, int height) {
  auto info = ovro_driver_sdk::testing::read_jpeg(jpeg);
  return info && info->width == width && info->height == height && info->subsampling == TJSAMP_444;
}

// The tool result holds the screenshot as a full-colour JPEG of its size, in base64.
bool holds_expected_jpeg(const std::string& result, int width, int height) {
  auto value = support::json::parse(result);
  if (!value) {
    return false;
  }
  const auto& content = (*value)["content"];
  if (!content.is_array() || content.empty() || !content[0].is_object()) {
    return false;
  }
  const auto& image = content[0];
  if (image.value("mimeType", "") != "image/jpeg" || !image.contains("data") || !image["data"].is_string()) {
    return false;
  }
  auto jpeg = support::base64::decode_standard(image["data"].get<std::string>());
  return jpeg && is_full_colour_jpeg(*jpeg, width, height);
}

void BM_KitScreenshotResult(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const Screenshot& shot = screenshot(width, height);
  std::size_t out_size = 0;
  for (auto _ : state) {
    auto out = ovro_driver_sdk::screenshot_tool_result(shot.result);
    state.PauseTiming();
    if (!out || !holds_expected_jpeg(*out, int(width), int(height))) {
      state.SkipWithError("the result does not hold the expected JPEG");
      break;
    }
    out_size = out->size();
    state.ResumeTiming();
  }
  state.counters["png_bytes"] = double(shot.png.size());
  state.counters["result_bytes"] = double(out_size);
}

pid_t spawn_tool(const char* program, std::vector<std::string> args, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  std::vector<char*> argv = {const_cast<char*>(program)};
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool wait_ok(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_PngtopnmCjpeg(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  if (!support::process::find_program("pngtopnm") || !support::process::find_program("cjpeg")) {
    state.SkipWithError("pngtopnm or cjpeg is not installed");
    return;
  }
  const Screenshot& shot = screenshot(width, height);
  const fs::path output = shot.file.string() + ".jpg";
  for (auto _ : state) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t decoder = spawn_tool("pngtopnm", {shot.file.string()}, -1, pipe_fds[1]);
    pid_t encoder = spawn_tool("cjpeg", {"-quality", "80", "-sample", "1x1"}, pipe_fds[0], out);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::close(out);
    if (!wait_ok(decoder) || !wait_ok(encoder)) {
      state.SkipWithError("the pipeline failed");
      return;
    }
    state.PauseTiming();
    std::ifstream in(output, std::ios::binary);
    const Bytes jpeg{std::istreambuf_iterator<char>(in), {}};
    if (!is_full_colour_jpeg(jpeg, int(width), int(height))) {
      state.SkipWithError("the pipeline did not write the expected JPEG");
      break;
    }
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_KitScreenshotResult)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(velkor_bench::spread);
BENCHMARK(BM_PngtopnmCjpeg)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(velkor_bench::spread);

BENCHMARK_MAIN();
