// The contract probe as a separate process: reading through standard input, and every published
// schema checked against the draft 2020-12 meta-schema by Debian's python3-jsonschema.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ovro_driver_contract/registry.hpp"

namespace {

struct ProcessRun {
  int exit_code = -1;
  std::string out;
};

// Runs a program with an argument vector, feeds `input` on standard input and collects standard output.
ProcessRun run(const std::vector<std::string>& argv, const std::string& input) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) {
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    close(to_child[0]);
    close(to_child[1]);
    close(from_child[0]);
    close(from_child[1]);
    std::vector<char*> args;
    for (const auto& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  // Inputs here are small enough for the pipe buffer, so writing first cannot deadlock.
  (void)!write(to_child[1], input.data(), input.size());
  close(to_child[1]);
  ProcessRun result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(from_child[0], buffer, sizeof buffer)) > 0) {
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(from_child[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

const std::string kProbe = std::string(VELKOR_BINARY_DIR) + "/tools/contract-probe/contract-probe";
const std::string kPython = "/usr/bin/python3";

TEST(ContractProbe, ReadPrintsOkAndTheCanonicalValue) {
  const ProcessRun ok =
      run({kProbe, "read", "ActionResult"}, R"({"route":"dom","effect":{"confirmed":null}})");
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "ok\n{\"effect\":\"confirmed\",\"route\":\"dom\"}\n");
}

TEST(ContractProbe, ReadPrintsTheErrorAlone) {
  const ProcessRun bad = run({kProbe, "read", "ActionResult"}, R"({"effect":"bogus","route":5})");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(
      bad.out,
      "unknown variant `bogus`, expected one of `confirmed`, `partial`, `unverifiable`, `suspected_noop`, "
      "`refused`\n");
  const ProcessRun escaped = run({kProbe, "read", "CaptureScope"}, "\"a\\nb\"");
  EXPECT_EQ(escaped.exit_code, 1);
  EXPECT_EQ(escaped.out, "unknown variant `a\nb`, expected one of `auto`, `window`, `desktop`\n");
}

TEST(ContractProbe, RepeatedKeysAreNotContractValues) {
  const ProcessRun repeated = run({kProbe, "read", "ActionError"}, R"({"code":"a","code":"b"})");
  EXPECT_EQ(repeated.exit_code, 2);
  EXPECT_EQ(repeated.out, "");
}

TEST(ContractProbe, EveryPublishedSchemaPassesTheMetaSchemaAndIsStable) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("contract-schemas-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::vector<std::string> names;
  for (const auto& entry : ovro_driver_contract::contract_types()) {
    if (entry.published_schema == nullptr) {
      continue;
    }
    const std::string name(entry.name);
    const ProcessRun first = run({kProbe, "schema", name}, "");
    const ProcessRun second = run({kProbe, "schema", name}, "");
    ASSERT_EQ(first.exit_code, 0) << name;
    EXPECT_EQ(first.out, second.out) << name;
    EXPECT_EQ(first.out, entry.published_schema().dump() + "\n") << name;
    std::ofstream(folder / (name + ".json")) << first.out;
    names.push_back(name);
  }
  ASSERT_GE(names.size(), 20u);
  const std::string check =
      "import json, pathlib, sys\n"
      "from jsonschema import Draft202012Validator\n"
      "bad = []\n"
      "for path in sorted(pathlib.Path(sys.argv[1]).glob('*.json')):\n"
      "    try:\n"
      "        Draft202012Validator.check_schema(json.loads(path.read_text()))\n"
      "    except Exception as error:\n"
      "        bad.append(path.stem + ': ' + str(error).splitlines()[0])\n"
      "print(len(list(pathlib.Path(sys.argv[1]).glob('*.json'))))\n"
      "print('\\n'.join(bad))\n";
  const ProcessRun checked = run({kPython, "-c", check, folder.string()}, "");
  std::filesystem::remove_all(folder);
  EXPECT_EQ(checked.exit_code, 0);
  EXPECT_EQ(checked.out, std::to_string(names.size()) + "\n\n");
}

// The oracle itself must reject a broken schema, or the check above proves nothing.
TEST(ContractProbe, TheMetaSchemaOracleRejectsABrokenSchema) {
  const ProcessRun checked = run({kPython, "-c",
                                  "import json, sys\n"
                                  "from jsonschema import Draft202012Validator\n"
                                  "Draft202012Validator.check_schema(json.loads(sys.stdin.read()))\n"},
                                 R"({"type":"object","required":"effect"})");
  EXPECT_NE(checked.exit_code, 0);
}

}  // namespace
