// URL parse + serialise throughput on 100,000 generated addresses, beside node's URL on the same
// corpus in the same run (node runs as a child process and times itself, start-up excluded).
//   mixed:   every kind of address, relative ones against a base, malformed ones included
//   typical: well-formed absolute http(s) addresses
//   mixed, any scheme: the mixed corpus with non-special schemes parsed rather than refused, as node
//            does

#include "support/url.hpp"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/url_corpus.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kCorpusSize = 100000;

struct Corpus {
  std::vector<velkor_test::UrlCase> cases;
  fs::path file;
};

Corpus corpora[2];

Corpus& corpus(int which) {
  Corpus& c = corpora[which];
  if (c.cases.empty()) {
    velkor_test::UrlCorpus generator(20260102);
    if (which == 0) {
      c.cases = generator.generate(kCorpusSize);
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

void BM_UrlParseSerialise(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const auto& cases = corpus(which == 2 ? 0 : which).cases;
  const support::url::ParseOptions options{.allow_any_scheme = which == 2};
  for (auto _ : state) {
    std::size_t checksum = 0;
    for (const auto& c : cases) {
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
    benchmark::DoNotOptimize(checksum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cases.size()));
  state.SetLabel(which == 0 ? "mixed" : which == 1 ? "typical" : "mixed, any scheme");
}
BENCHMARK(BM_UrlParseSerialise)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// One benchmark iteration is one pass of node over the corpus; its time is node's median round.
void BM_NodeUrlParseSerialise(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  const fs::path node = support::process::find_program("node").value_or(fs::path());
  if (node.empty()) {
    state.SkipWithError("node not found on PATH");
    return;
  }
  const fs::path report = c.file.string() + ".node";
  for (auto _ : state) {
    std::FILE* out = std::fopen(report.c_str(), "w+");
    if (out == nullptr) {
      state.SkipWithError("cannot create the report file");
      return;
    }
    support::process::Command command;
    command.program = node;
    command.args = {(fs::path(__FILE__).parent_path() / "url_node.mjs").string(), c.file.string(), "11"};
    command.pipe_stdin = false;
    command.stdout_fd = ::fileno(out);
    command.stderr_mode = support::process::Stderr::inherit;
    auto child = support::process::spawn(command);
    const bool ok = child && child->wait() && child->status() && child->status()->success();
    std::fclose(out);
    std::ifstream in(report);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!ok || text.empty()) {
      state.SkipWithError("node failed");
      return;
    }
    auto rounds = json::parse(text).at("rounds_ns").get<std::vector<double>>();
    std::sort(rounds.begin(), rounds.end());
    state.SetIterationTime(rounds[rounds.size() / 2] / 1e9);
  }
  std::error_code ec;
  fs::remove(report, ec);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.cases.size()));
  state.SetLabel(state.range(0) == 0 ? "mixed" : "typical");
}
BENCHMARK(BM_NodeUrlParseSerialise)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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
