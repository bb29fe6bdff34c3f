#pragma once

// A bench folder's script run by node, for a bench that times the same work in node or in a browser
// beside its own: the script writes its report as JSON on its standard output, kept in a file of its
// own while it runs.

#include <unistd.h>

#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/process.hpp"

namespace velkor_bench {

// What node wrote running the bench folder's `script` with `args`, and `env` as its whole
// environment, through the file `report` (removed once read); else why not, `failure` when node
// failed or wrote nothing.
inline std::expected<std::string, std::string> run_node_script(
    const std::string& script, std::vector<std::string> args,
    std::vector<std::pair<std::string, std::string>> env, const std::filesystem::path& report,
    const std::string& failure) {
  namespace fs = std::filesystem;
  const fs::path node = support::process::find_program("node").value_or(fs::path());
  if (node.empty())
    return std::unexpected("node not found on PATH");
  std::FILE* out = std::fopen(report.c_str(), "w+");
  if (out == nullptr)
    return std::unexpected("cannot create the report file");
  support::process::Command command;
  command.program = node;
  command.args = std::move(args);
  command.args.insert(command.args.begin(), (fs::path(VELKOR_BENCH_DIR) / script).string());
  command.env = std::move(env);
  command.pipe_stdin = false;
  command.stdout_fd = ::fileno(out);
  command.stderr_mode = support::process::Stderr::inherit;
  auto child = support::process::spawn(command);
  const bool ok = child && child->wait() && child->status() && child->status()->success();
  std::fclose(out);
  std::ifstream in(report);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code ec;
  fs::remove(report, ec);
  if (!ok || text.empty())
    return std::unexpected(failure);
  return text;
}

}  // namespace velkor_bench
