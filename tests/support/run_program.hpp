#pragma once

// Runs a program with an argument vector, feeds `input` on standard input and collects its standard
// output and exit code.

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "read_fd.hpp"

namespace velkor_test {

struct ProcessRun {
  int exit_code = -1;
  std::string out;
};

inline ProcessRun run(const std::vector<std::string>& argv, const std::string& input) {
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
  result.out = velkor_test::read_to_end(from_child[0]);
  close(from_child[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace velkor_test
