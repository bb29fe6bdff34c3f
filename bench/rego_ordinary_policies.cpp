// Policies as people write them, each decided through the permission-policy path a tool call takes
// (the files loaded from a folder, the call's arguments as its input): a helper function called from a
// long body, allow-lists of thousands of entries, Unicode and secret-word patterns over prose of up to
// 1 MiB, a file-name check (a class of letters and digits repeated up to 255 times), an import of the call's
// arguments and of a library package, and a YAML policy reusing an anchor from many rules. Goal: every row
// decides, with the answer it must give, within 1 s + 10 × reading its input once and 100 MB; a refusal is
// reported as the row's error.
// The ordinary corpus (tests/support/ordinary_policies.hpp: validators of names, tags, titles, folders,
// e-mail addresses and URLs in any script, shared through anchors, paths under a prefix, allow-lists, in
// Rego and YAML): each policy's load (`load_<name>`, processor time and peak resident memory of one
// load) and its two decisions after it (`decide_<name>`, a call allowed and a call denied). Goal: every
// load within 1 s and 100 MB, every decision within 2 ms.
// What compiling costs (`re2_compile_<shape>`): RE2's processor time per instruction of the program it
// compiles, for the corpus's patterns and the costliest shapes known, beside the steps a load charges
// per instruction (pattern_size.cpp): `steps_at_200ns` is the time in steps of 200 ns, the cost model's
// costliest step, and must stay at or below the rate charged; `kept_bytes_per_instruction` is what the
// pattern compiled as a load keeps it holds, `searched_bytes_per_instruction` what it holds after
// searches of many texts, which must stay at or below `charged_bytes_per_instruction`, what its load
// charges (pattern_size.hpp: search_room).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <re2/re2.h>
#include <time.h>

#include "ordinary_policies.hpp"
#include "pattern_size.hpp"
#include "ovro_driver_core/policy.hpp"
#include "process_memory.hpp"
#include "support/json_exact.hpp"

namespace {

namespace core = ovro_driver_core;
using Json = support::json::Value;

constexpr std::size_t kKiB = 1024;

// Prose of about `bytes` bytes: sentences of capitalised and lowercase words, some of them accented or
// Greek, with punctuation; seeded, so every run reads the same text.
std::string prose(std::size_t bytes, unsigned seed = 7) {
  static const std::vector<std::string> kWords = {
      "the",    "window",   "opens",  "a",      "file",   "from",   "folder", "Über",   "café",
      "naïve",  "résumé",   "λόγος",  "straße", "Zürich", "report", "draft",  "Monday", "notes",
      "review", "Ångström", "piñata", "déjà",   "vu",     "sheet",  "budget", "plan",   "Émile"};
  std::mt19937 random(seed);
  std::string out;
  bool start = true;
  while (out.size() < bytes) {
    std::string word = kWords[random() % kWords.size()];
    if (start && word[0] >= 'a' && word[0] <= 'z') {
      word[0] = static_cast<char>(word[0] - 'a' + 'A');
    }
    out += word;
    start = random() % 9 == 0;
    out += start ? ". " : (random() % 7 == 0 ? ", " : " ");
  }
  out.resize(bytes);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) {
    out.pop_back();  // not a scalar cut in two
  }
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) {
    out.pop_back();
  }
  return out;
}

// Letters only, `bytes` long.
std::string letters(std::size_t bytes) {
  std::string out;
  while (out.size() + 2 <= bytes) {
    out += out.size() % 3 == 0 ? "é" : "ab";
  }
  return out;
}

struct Row {
  std::vector<std::pair<std::string, std::string>> files;  // name, text
  std::string tool;
  Json arguments;
  bool allowed = true;  // the answer it must give
};

std::string folder_of(const Row& row) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ordinary-policy-XXXXXX").string();
  const char* made = mkdtemp(pattern.data());
  if (made == nullptr) {
    return {};
  }
  for (const auto& [name, text] : row.files) {
    std::ofstream(std::filesystem::path(made) / name) << text;
  }
  return made;
}

void decide(benchmark::State& state, const Row& row) {
  const std::string folder = folder_of(row);
  const std::string path = row.files.size() == 1 ? folder + "/" + row.files[0].first : folder;
  auto policy = core::load_permission_policy(path);
  std::filesystem::remove_all(folder);
  if (!policy) {
    state.SkipWithError(("the policy did not load: " + policy.error().message).c_str());
    return;
  }
  const std::string argument_text = row.arguments.dump();
  double worst = 0;
  long worst_peak_kib = 0;
  for (auto _ : state) {
    velkor_test::reset_peak();
    const long before = velkor_test::status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const core::PolicyDecision decision = core::decide_permission_policy(*policy, row.tool, row.arguments);
    worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    worst_peak_kib = std::max(worst_peak_kib, velkor_test::status_kib("VmHWM") - before);
    if (const auto* failure = std::get_if<core::PolicyFailure>(&decision)) {
      state.SkipWithError(("refused: " + failure->message).c_str());
      return;
    }
    if (std::holds_alternative<core::PolicyAllow>(decision) != row.allowed) {
      state.SkipWithError(row.allowed ? "denied a call it must allow" : "allowed a call it must deny");
      return;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  auto read = support::json::parse_exact_numbers(argument_text, {.max_depth = 64});
  benchmark::DoNotOptimize(read);
  const double read_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["worst_s"] = worst;
  state.counters["bound_s"] = 1 + 10 * read_seconds;
  state.counters["peak_mib"] = static_cast<double>(worst_peak_kib) / 1024;
  state.counters["input_kib"] = static_cast<double>(argument_text.size()) / kKiB;
  if (worst > 1 + 10 * read_seconds || worst_peak_kib > 100 * 1024) {
    state.SkipWithError("past the bound");
  }
}

constexpr std::string_view kHead = "package ovro.policy\nimport rego.v1\n\n";

// is_safe called once for each of `calls` arguments, in one body.
Row helper_calls(int calls) {
  Row row;
  std::string text = std::string(kHead) + "is_safe(p) if startswith(p, \"/home/\")\n\nallow if {\n";
  for (int i = 0; i < calls; ++i) {
    text += "  is_safe(input.arguments.p" + std::to_string(i) + ")\n";
    row.arguments["p" + std::to_string(i)] = "/home/user/file" + std::to_string(i) + ".txt";
  }
  text += "}\n";
  row.files = {{"policy.rego", text}};
  row.tool = "open_file";
  return row;
}

Row allow_list_set(int entries) {
  std::string text = std::string(kHead) + "allowed_apps := {";
  for (int i = 0; i < entries; ++i) {
    text += (i == 0 ? "\"" : ", \"") + std::string("com.example.app") + std::to_string(i) + "\"";
  }
  text += "}\n\nallow if input.arguments.app in allowed_apps\n";
  Row row;
  row.files = {{"policy.rego", text}};
  row.tool = "launch_app";
  row.arguments = {{"app", "com.example.app" + std::to_string(entries - 1)}};
  return row;
}

Row allow_list_prefixes(int entries) {
  std::string text = std::string(kHead) + "prefixes := [";
  for (int i = 0; i < entries; ++i) {
    text += (i == 0 ? "\"" : ", \"") + std::string("/srv/share") + std::to_string(i) + "/\"";
  }
  text += "]\n\nallow if {\n  some prefix in prefixes\n  startswith(input.arguments.path, prefix)\n}\n";
  Row row;
  row.files = {{"policy.rego", text}};
  row.tool = "read_file";
  row.arguments = {{"path", "/srv/share" + std::to_string(entries - 1) + "/notes.txt"}};
  return row;
}

Row pattern_over(const std::string& pattern, std::string text, bool must_match, std::size_t times = 1) {
  std::string policy = std::string(kHead) + "pattern := `" + pattern + "`\n\nallow if {\n";
  Row row;
  for (std::size_t i = 0; i < times; ++i) {
    const std::string name = "text" + std::to_string(i);
    policy +=
        std::string(must_match ? "  " : "  not ") + "regex.match(pattern, input.arguments." + name + ")\n";
    row.arguments[name] = text;
  }
  policy += "}\n";
  row.files = {{"policy.rego", policy}};
  row.tool = "type_text";
  return row;
}

Row imports_as_written() {
  Row row;
  row.files = {
      {"lib.rego",
       "package ovro.lib\nimport rego.v1\n\nmodes := {\"read\", \"list\"}\n\n"
       "safe_path(p) if {\n  startswith(p, \"/home/\")\n  not contains(p, \"..\")\n}\n"},
      {"policy.rego",
       "package ovro.policy\nimport rego.v1\nimport input.arguments as args\nimport data.ovro.lib\n\n"
       "default allow := false\n\nallow if {\n  lib.safe_path(args.path)\n  args.mode in lib.modes\n}\n"}};
  row.tool = "read_file";
  row.arguments = {{"path", "/home/user/report.txt"}, {"mode", "read"}};
  return row;
}

Row yaml_anchors(int rules) {
  std::string text = "allow:\n  rules:\n";
  for (int i = 0; i < rules; ++i) {
    text += "    - tool: tool_" + std::to_string(i) + "\n      constraints:\n";
    text += i == 0 ? "        x: &bounds {min: 0, max: 4000}\n        y: *bounds\n"
                   : "        x: *bounds\n        y: *bounds\n";
  }
  Row row;
  row.files = {{"policy.yaml", text}};
  row.tool = "tool_" + std::to_string(rules - 1);
  row.arguments = {{"x", 320}, {"y", 200}};
  return row;
}

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A written policy in a folder of its own: its path, and the folder to remove.
struct Written {
  std::string folder;
  std::string path;
};

Written write_policy(const velkor_test::ordinary_policies::Policy& p) {
  Row row;
  row.files = {{p.file, p.text}};
  const std::string folder = folder_of(row);
  return {folder, folder + "/" + p.file};
}

// One load of an ordinary policy: its processor time and the peak it adds.
void load_ordinary(benchmark::State& state, const velkor_test::ordinary_policies::Policy& p) {
  const Written written = write_policy(p);
  double worst = 0;
  long worst_peak_kib = 0;
  for (auto _ : state) {
    velkor_test::reset_peak();
    const long before = velkor_test::status_kib("VmRSS");
    const double start = thread_seconds();
    auto policy = core::load_permission_policy(written.path);
    worst = std::max(worst, thread_seconds() - start);
    worst_peak_kib = std::max(worst_peak_kib, velkor_test::status_kib("VmHWM") - before);
    if (!policy) {
      state.SkipWithError(("the policy did not load: " + policy.error().message).c_str());
      break;
    }
  }
  std::filesystem::remove_all(written.folder);
  state.counters["worst_cpu_s"] = worst;
  state.counters["peak_mib"] = static_cast<double>(worst_peak_kib) / 1024;
  if (worst > 1 || worst_peak_kib > 100 * 1024) {
    state.SkipWithError("past the bound");
  }
}

// The two calls of an ordinary policy decided after its load: the allowed one allowed, the other denied.
void decide_ordinary(benchmark::State& state, const velkor_test::ordinary_policies::Policy& p) {
  const Written written = write_policy(p);
  auto policy = core::load_permission_policy(written.path);
  std::filesystem::remove_all(written.folder);
  if (!policy) {
    state.SkipWithError(("the policy did not load: " + policy.error().message).c_str());
    return;
  }
  const Json allowed = Json::parse(p.allowed);
  const Json denied = Json::parse(p.denied);
  double worst = 0;
  for (auto _ : state) {
    for (const Json* arguments : {&allowed, &denied}) {
      const double start = thread_seconds();
      const core::PolicyDecision decision = core::decide_permission_policy(*policy, p.tool, *arguments);
      worst = std::max(worst, thread_seconds() - start);
      if (std::holds_alternative<core::PolicyAllow>(decision) != (arguments == &allowed)) {
        state.SkipWithError("decided the call wrongly");
        return;
      }
    }
  }
  state.counters["worst_ms"] = worst * 1000;
  if (worst > 0.002) {
    state.SkipWithError("past the bound");
  }
}

// RE2 compiling one pattern: processor time per instruction of its program, best of the runs.
void compile_rate(benchmark::State& state, const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  double best = 1e9;
  int instructions = 0;
  for (auto _ : state) {
    const double start = thread_seconds();
    const RE2 re(pattern, options);
    best = std::min(best, thread_seconds() - start);
    instructions = re.ProgramSize();
    if (!re.ok()) {
      state.SkipWithError(("does not compile: " + re.error()).c_str());
      return;
    }
  }
  const double per_instruction = best / std::max(instructions, 1);
  // What a kept pattern holds: the bytes malloc hands out for it compiled with the memory a load gives
  // it, then after searches of many texts (its caches grown), beside what a load charges for it, what
  // compiling kept and the room search_room gives its caches.
  const auto in_use = [] { return static_cast<double>(velkor_test::malloc_in_use()); };
  const double before = in_use();
  {
    RE2::Options kept = options;
    kept.set_max_mem(core::kept_max_mem(core::weigh_pattern(pattern), core::kKeptSearchBytes));
    const RE2 re(pattern, kept);
    const double compiled = in_use() - before;
    for (unsigned seed = 0; seed < 64; ++seed) {
      benchmark::DoNotOptimize(RE2::PartialMatch(prose(256 + 64 * seed, seed), re));
      benchmark::DoNotOptimize(RE2::PartialMatch(letters(64 + 16 * seed), re));
    }
    const double n = std::max(instructions, 1);
    state.counters["kept_bytes_per_instruction"] = compiled / n;
    state.counters["searched_bytes_per_instruction"] = (in_use() - before) / n;
    state.counters["charged_bytes_per_instruction"] = (compiled + static_cast<double>(core::search_room(re))) / n;
  }
  state.counters["instructions"] = instructions;
  state.counters["us_per_instruction"] = per_instruction * 1e6;
  state.counters["steps_at_200ns"] = per_instruction / 200e-9;
}

void register_rows() {
  auto add = [](const std::string& name, Row row) {
    benchmark::RegisterBenchmark(name.c_str(), [row](benchmark::State& state) { decide(state, row); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  };
  add("helper_called_32_times_in_one_body", helper_calls(32));
  add("helper_called_64_times_in_one_body", helper_calls(64));
  add("allow_list_of_5000_apps", allow_list_set(5'000));
  add("allow_list_of_2000_prefixes", allow_list_prefixes(2'000));
  add("title_words_over_64KiB_prose", pattern_over(R"(\p{Lu}\p{Ll}+)", prose(64 * kKiB), true));
  add("title_words_over_1MiB_prose", pattern_over(R"(\p{Lu}\p{Ll}+)", prose(1024 * kKiB), true));
  add("letters_only_over_128KiB", pattern_over(R"(^\p{L}+$)", letters(128 * kKiB), true));
  add("printable_text_over_128KiB", pattern_over(R"(^[\p{L}\p{N}\p{P}\p{Zs}]+$)", prose(128 * kKiB), true));
  add("secret_words_twice_over_1MiB_prose",
      pattern_over(R"((?i)password|secret|api[_-]?key|token)", prose(1024 * kKiB), false, 2));
  // The pattern compiles into 342,000 instructions, once, when the policy is loaded.
  add("file_name_validator", pattern_over(R"(^[\p{L}\p{N} ._-]{1,255}$)", "informe_2026-12 año.pdf", true));
  add("imports_of_arguments_and_a_library", imports_as_written());
  add("yaml_anchor_reused_by_30_rules", yaml_anchors(30));

  namespace ordinary = velkor_test::ordinary_policies;
  for (const ordinary::Policy& p : ordinary::corpus()) {
    benchmark::RegisterBenchmark(("load_" + p.name).c_str(), [p](benchmark::State& state) { load_ordinary(state, p); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark(("decide_" + p.name).c_str(),
                                 [p](benchmark::State& state) { decide_ordinary(state, p); })
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(20);
  }
  const std::vector<std::pair<std::string, std::string>> shapes = {
      {"name", ordinary::kName},
      {"file_name", ordinary::kFileName},
      {"tag", ordinary::kTag},
      {"title", ordinary::kTitle},
      {"email", ordinary::kEmail},
      {"url", ordinary::kUrl},
      {"pL_written_146_times", std::string("0") + [] {
         std::string out;
         for (int i = 0; i < 146; ++i) {
           out += "\\pL";
         }
         return out;
       }()},
      {"a_repeated_1000_times", "a{1000}"},
      {"word_repeated_1000_times", "\\w{1000}"},
      {"lu_or_nd_repeated_100_times", "[\\p{Lu}\\p{Nd}]{100}"},
      {"case_folded_letters_repeated_64_times", "(?i)[\\p{L}]{1,64}"},
      // Small programs, whose DFAs get room for their states, searched forwards and backwards.
      {"letters_only", R"(^\p{L}+$)"},
      {"title_words_to_the_end", R"(\p{Lu}\p{Ll}+$)"},
      {"ab_with_a_21st_last_a_to_the_end", "a[ab]{20}$"},
  };
  for (const auto& [name, pattern] : shapes) {
    benchmark::RegisterBenchmark(("re2_compile_" + name).c_str(),
                                 [pattern](benchmark::State& state) { compile_rate(state, pattern); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_rows();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
