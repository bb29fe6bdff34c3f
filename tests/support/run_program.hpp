#pragma once

// Runs a program with an argument vector, feeds `input` on standard input and collects its standard
// output and exit code, and its standard error when asked.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "read_fd.hpp"

namespace velkor_test {

struct ProcessRun {
  int exit_code = -1;
  std::string out;
  std::string err;  // only when asked for
  long peak_kib = -1;  // the child's peak resident size, as the kernel reports it when it ends
};

// Standard error goes to a file, not a pipe, so the child never waits for the reader of one stream
// while the test reads the other.
inline ProcessRun run(const std::vector<std::string>& argv, const std::string& input,
                      bool capture_err = false) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) {
    return {};
  }
  std::FILE* err_file = capture_err ? std::tmpfile() : nullptr;
  if (capture_err && err_file == nullptr) {
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    if (err_file != nullptr) {
      dup2(fileno(err_file), STDERR_FILENO);
    }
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
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) == pid) {
    result.peak_kib = usage.ru_maxrss;
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (err_file != nullptr) {
    if (::lseek(fileno(err_file), 0, SEEK_SET) == 0) {
      result.err = velkor_test::read_to_end(fileno(err_file));
    }
    std::fclose(err_file);
  }
  return result;
}

}  // namespace velkor_test
