#pragma once

// The program's entry: the one header of the shell that main uses.

#include <functional>

namespace velkor_tarvo::shell {

// What a test build of the program may change; the shipped program starts with none.
struct TestSeams {
  // Building the configuration breaks down, as a faulty build would.
  bool fail_configuration = false;
  // When set, a file whose appearance the exit work waits for (until hold_exit_long_enough) before it
  // begins, as a stop the company holds keeps it: a path from the environment, kept for the process's
  // life.
  const char* hold_exit_until = nullptr;
  // Asked while that wait goes on (first as it begins): whether it has waited long enough. Unset, it
  // waits a minute; a test build stretches that with the machine's load.
  std::function<bool()> hold_exit_long_enough;
  // When set, a folder the running program watches for the test's instructions (a script for the setup
  // page, a hold of the main thread): a path from the environment, kept for the process's life.
  const char* instructions = nullptr;
  // How many times their own time the pages' own time-outs run (1: their own, as shipped); a test
  // build stretches them with the machine's load, for tests that are not about them.
  double page_timeout_room = 1;
};

// The program: starts, runs the event loop and ends the process with its exit code.
[[noreturn]] void run_app(int argc, char** argv, TestSeams seams = {});

}  // namespace velkor_tarvo::shell
