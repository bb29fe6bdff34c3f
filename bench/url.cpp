// URL parse + serialise throughput on 100,000 generated addresses, beside node's URL on the same
// corpus in the same run (node runs as a child process and times itself, start-up excluded).
//   mixed:   every kind of address, relative ones against a base, malformed ones included; only
//            http(s) accepted, so node's other schemes count as refusals
//   typical: well-formed absolute http(s) addresses
//   mixed, any scheme: the mixed corpus with every scheme parsed, as node does
// Both sides sum the lengths of the serialisations (1 for a refusal); a run whose checksum differs
// from node's on the same corpus and mode is reported as an error rather than timed.

#include "support/url.hpp"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "node_script.hpp"
#include "spread.hpp"
#include "url_corpus.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kCorpusSize = 100000;
constexpr int kModes = 3;  // mixed, typical, mixed with any scheme

const char* mode_label(int which) {
  return which == 0 ? "mixed" : which == 1 ? "typical" : "mixed, any scheme";
}

struct Corpus {
  std::vector<velkor_test::UrlCase> cases;
  fs::path file;
};

Corpus corpora[2];

// Inputs of the corpus on which node 20 departs from the standard, left out on both sides: a last ".."
// that empties a non-special path leaves "/" (as "about:/../" gives "about:/" in the web-platform
// vectors), where node leaves no path; and a "^", which the standard escapes in a path and node keeps.
constexpr std::string_view kNodeDepartures[] = {"javascript:/%2e."};

bool node_departs(const velkor_test::UrlCase& c) {
  return std::find(std::begin(kNodeDepartures), std::end(kNodeDepartures), c.input) !=
             std::end(kNodeDepartures) ||
         c.input.find('^') != std::string::npos || c.base.find('^') != std::string::npos;
}

Corpus& corpus(int which) {
  Corpus& c = corpora[which];
  if (c.cases.empty()) {
    velkor_test::UrlCorpus generator(20260102);
    if (which == 0) {
      c.cases = generator.generate(kCorpusSize);
      std::erase_if(c.cases, node_departs);
    } else {
      for (auto& input : generator.generate_typical(kCorpusSize))
        c.cases.push_back({std::move(input), {}});
    }
    c.file = fs::temp_directory_path() /
             ("bench-url-" + std::to_string(::getpid()) + "-" + std::to_string(which) + ".jsonl");
    std::ofstream out(c.file, std::ios::binary);
    for (const auto& u : c.cases) {
      out << json::array({u.input, u.base.empty() ? json(nullptr) : json(u.base)}).dump() << '\n';
    }
  }
  return c;
}

const Corpus& mode_corpus(int which) {
  return corpus(which == 2 ? 0 : which);
}

std::size_t our_checksum(int which) {
  const support::url::ParseOptions options{.allow_any_scheme = which == 2};
  std::size_t checksum = 0;
  for (const auto& c : mode_corpus(which).cases) {
    // The base is parsed each time too, as node does with a base given as text.
    if (c.base.empty()) {
      const auto u = support::url::parse(c.input, options);
      checksum += u ? u->href().size() : 1;
    } else {
      const auto base = support::url::parse(c.base, options);
      const auto u = support::url::parse(c.input, *base, options);
      checksum += u ? u->href().size() : 1;
    }
  }
  return checksum;
}

struct NodeRun {
  std::vector<double> rounds_ns;
  std::size_t checksum = 0;
};

// node over the mode's corpus: `rounds` timed rounds after a warm-up, and the checksum of a round.
std::expected<NodeRun, std::string> run_node(int which, int rounds) {
  const Corpus& c = mode_corpus(which);
  const auto text = velkor_bench::run_node_script(
      "url_node.mjs", {c.file.string(), std::to_string(rounds), which == 0 ? "http-only" : "any-scheme"}, {},
      c.file.string() + ".node", "node failed");
  if (!text)
    return std::unexpected(text.error());
  const json answer = json::parse(*text);
  return NodeRun{answer.at("rounds_ns").get<std::vector<double>>(), answer.at("checksum").get<std::size_t>()};
}

// Node's checksum for the mode, asked once.
std::expected<std::size_t, std::string> node_checksum(int which) {
  static std::optional<std::expected<std::size_t, std::string>> answers[kModes];
  auto& answer = answers[which];
  if (!answer) {
    auto run = run_node(which, 1);
    answer = run ? std::expected<std::size_t, std::string>(run->checksum) : std::unexpected(run.error());
  }
  return *answer;
}

// False, with the benchmark failed, when our checksum is not node's on the same corpus.
bool agrees_with_node(benchmark::State& state, std::size_t ours, std::size_t nodes) {
  if (ours == nodes)
    return true;
  state.SkipWithError(
      ("checksum " + std::to_string(ours) + " differs from node's " + std::to_string(nodes)).c_str());
  return false;
}

void BM_UrlParseSerialise(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::size_t expected = our_checksum(which);
  if (auto nodes = node_checksum(which); !nodes) {
    state.SkipWithError(nodes.error().c_str());
    return;
  } else if (!agrees_with_node(state, expected, *nodes)) {
    return;
  }
  const std::size_t count = mode_corpus(which).cases.size();
  for (auto _ : state) {
    const std::size_t checksum = our_checksum(which);
    if (checksum != expected) {
      state.SkipWithError("the checksum changed between rounds");
      return;
    }
    benchmark::DoNotOptimize(checksum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  state.SetLabel(mode_label(which));
}
BENCHMARK(BM_UrlParseSerialise)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Apply(velkor_bench::spread);

// One benchmark iteration is one pass of node over the corpus; its time is node's median round.
void BM_NodeUrlParseSerialise(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto run = run_node(which, 11);
    if (!run) {
      state.SkipWithError(run.error().c_str());
      return;
    }
    if (!agrees_with_node(state, our_checksum(which), run->checksum))
      return;
    std::sort(run->rounds_ns.begin(), run->rounds_ns.end());
    state.SetIterationTime(run->rounds_ns[run->rounds_ns.size() / 2] / 1e9);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mode_corpus(which).cases.size()));
  state.SetLabel(mode_label(which));
}
BENCHMARK(BM_NodeUrlParseSerialise)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Apply(velkor_bench::spread);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  for (const Corpus& c : corpora) {
    if (!c.file.empty())
      fs::remove(c.file, ec);
  }
  return 0;
}
