// Reading and checking a tool's structured output by name: a get_window_state result of 5,000
// elements (1.28 MB) read from its text into a document and checked, beside simdjson's parse of the
// same text into its DOM in the same run (goal: at most three times simdjson), with the reading and
// the check also timed apart, and the check of a value as the driver core holds it; and the visual
// result checks over a parent chain of up to 100,000 regions, which must stay linear.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ovro_driver_contract/catalog.hpp"
#include "ovro_driver_contract/decode.hpp"
#include "ovro_driver_contract/visual.hpp"
#include "spread.hpp"
#include "support/json.hpp"

namespace {

namespace contract = ovro_driver_contract;
using contract::Value;

constexpr int kElements = 5000;

std::string window_state_text() {
  Value elements = Value::array();
  for (int i = 0; i < kElements; ++i) {
    Value element = {{"element_index", i},
                     {"role", i % 7 == 0 ? "AXButton" : "AXStaticText"},
                     {"depth", i % 12},
                     {"element_token", "s0123abcd:" + std::to_string(i)},
                     {"label", "Element label number " + std::to_string(i)},
                     {"enabled", true},
                     {"selected", i % 2 == 0},
                     {"actions", Value::array({"AXPress", "AXShowMenu"})},
                     {"frame", {{"x", i * 1.5}, {"y", i * 0.75}, {"w", 120}, {"h", 24}}}};
    if (i > 0) {
      element["parent_index"] = (i - 1) / 4;
    }
    elements.push_back(std::move(element));
  }
  Value state = {{"pid", 4242},
                 {"window_id", 77},
                 {"app_name", "Editor"},
                 {"window_title", "Untitled"},
                 {"elements", std::move(elements)},
                 {"returned_element_count", kElements},
                 {"total_element_count", kElements},
                 {"elements_complete", true},
                 {"screenshot_width", 1920},
                 {"screenshot_height", 1080},
                 {"screenshot_scale", 2.0},
                 {"window_bounds", {{"x", 0}, {"y", 0}, {"width", 960}, {"height", 540}}}};
  return support::json::write_compact(state);
}

const std::string& text() {
  static const std::string kText = window_state_text();
  return kText;
}

// The check of a value the driver core holds, as its tool calls check it.
void BM_ValidateWindowState(benchmark::State& state) {
  const Value parsed = Value::parse(text());
  for (auto _ : state) {
    auto checked = contract::validate_tool_output("get_window_state", parsed);
    if (checked.outcome != contract::ToolOutputValidation::Outcome::valid) {
      state.SkipWithError(checked.failure.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

// The reading alone, into the document the check walks.
void BM_ReadWindowStateDocument(benchmark::State& state) {
  for (auto _ : state) {
    auto document = contract::parse_contract_document(text());
    if (!document || document->root().find("elements")->size() != kElements) {
      state.SkipWithError("the elements were not all read");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

// The check alone, over a document read once.
void BM_ValidateWindowStateDocument(benchmark::State& state) {
  const auto document = contract::parse_contract_document(text());
  for (auto _ : state) {
    auto checked = contract::validate_tool_output("get_window_state", document->root());
    if (checked.outcome != contract::ToolOutputValidation::Outcome::valid) {
      state.SkipWithError(checked.failure.c_str());
      break;
    }
  }
}

// The reply text as the product takes it: read strictly, then checked as the tool's output.
bool read_and_validate(benchmark::State& state) {
  auto document = contract::parse_contract_document(text());
  const auto elements = document ? document->root().find("elements") : std::nullopt;
  if (!elements || elements->size() != kElements) {
    state.SkipWithError(document ? "the elements were not all read" : document.error().c_str());
    return false;
  }
  auto checked = contract::validate_tool_output("get_window_state", document->root());
  if (checked.outcome != contract::ToolOutputValidation::Outcome::valid) {
    state.SkipWithError(checked.failure.c_str());
    return false;
  }
  return true;
}

bool simdjson_parse(benchmark::State& state, simdjson::dom::parser& parser,
                    const simdjson::padded_string& padded) {
  simdjson::dom::element document;
  simdjson::dom::array elements;
  if (parser.parse(padded).get(document) != simdjson::SUCCESS ||
      document["elements"].get(elements) != simdjson::SUCCESS || elements.size() != kElements) {
    state.SkipWithError("simdjson did not read the text");
    return false;
  }
  return true;
}

// Both in one run, in pairs whose order alternates so neither always runs on a warmer cache. The
// iteration time is the median of ours; the counters give each side's spread and the ratio's.
void BM_ReadAndValidateBesideSimdjson(benchmark::State& state) {
  constexpr int kPairs = 41;
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text());
  using Clock = std::chrono::steady_clock;
  auto time_ms = [](auto&& run) {
    const auto start = Clock::now();
    const bool ok = run();
    return ok ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1.0;
  };
  for (auto _ : state) {
    std::vector<double> ours, theirs, ratios;
    for (int pair = 0; pair < kPairs; ++pair) {
      double our_ms = 0;
      double their_ms = 0;
      if (pair % 2 == 0) {
        our_ms = time_ms([&] { return read_and_validate(state); });
        their_ms = time_ms([&] { return simdjson_parse(state, parser, padded); });
      } else {
        their_ms = time_ms([&] { return simdjson_parse(state, parser, padded); });
        our_ms = time_ms([&] { return read_and_validate(state); });
      }
      if (our_ms < 0 || their_ms < 0) {
        return;
      }
      ours.push_back(our_ms);
      theirs.push_back(their_ms);
      ratios.push_back(our_ms / their_ms);
    }
    const auto our_spread = velkor_bench::report_spread(state, "ours_ms", std::move(ours));
    (void)velkor_bench::report_spread(state, "simdjson_ms", std::move(theirs));
    (void)velkor_bench::report_spread(state, "ratio", std::move(ratios));
    state.SetIterationTime(our_spread.median / 1e3);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

// A chain r0 <- r1 <- ... each region naming the one before as its parent.
contract::visual::ParseVisualRegionsOutput region_chain(std::size_t count) {
  contract::visual::ParseVisualRegionsOutput output;
  output.schema = "ovro.visual_regions_v1";
  output.capture.capture_id = "c";
  output.capture.source.source = contract::visual::VisualCaptureSource::PrimaryDesktop{"primary"};
  output.capture.screenshot = {"ref", 4096, 4096, "image/png", std::nullopt};
  output.parser = {"e", "1", "m", "2", {}, {}, {}, {}, {}, {}, {}};
  output.timing.duration_ms = 1;
  output.regions.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    contract::visual::VisualRegion region;
    region.id = "r" + std::to_string(i);
    region.text = "t";
    region.bounds = {static_cast<std::uint32_t>(i % 4000), 0, 10, 10};
    region.confidence = 0.5;
    if (i > 0) {
      region.parent_id = "r" + std::to_string(i - 1);
    }
    output.regions.push_back(std::move(region));
  }
  return output;
}

void BM_VisualChecksOnAParentChain(benchmark::State& state) {
  const auto output = region_chain(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto checked = contract::visual::validate_parse_visual_regions_output(output);
    if (!checked) {
      state.SkipWithError(
          std::string(contract::visual::visual_contract_error_message(checked.error())).c_str());
      break;
    }
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_ValidateWindowState)->Unit(benchmark::kMillisecond)->Apply(velkor_bench::spread);
BENCHMARK(BM_ReadWindowStateDocument)->Unit(benchmark::kMillisecond)->Apply(velkor_bench::spread);
BENCHMARK(BM_ValidateWindowStateDocument)->Unit(benchmark::kMillisecond)->Apply(velkor_bench::spread);
BENCHMARK(BM_ReadAndValidateBesideSimdjson)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VisualChecksOnAParentChain)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
