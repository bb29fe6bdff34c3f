#pragma once

// The program's entry: the one header of the shell that main uses.

namespace velkor_tarvo::shell {

// What a test build of the program may change; the shipped program starts with none.
struct TestSeams {
  // Building the configuration breaks down, as a faulty build would.
  bool fail_configuration = false;
};

// The program: starts, runs the event loop and ends the process with its exit code.
[[noreturn]] void run_app(int argc, char** argv, TestSeams seams = {});

}  // namespace velkor_tarvo::shell
