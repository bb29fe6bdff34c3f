// The program with the seams only test builds have, for the end-to-end tests that need one.

#include <cstdlib>
#include <cstring>

#include <chrono>
#include <optional>

#include "eventually.hpp"
#include "shell/run_app.hpp"

int main(int argc, char** argv) {
  velkor_tarvo::shell::TestSeams seams;
  const char* fail = std::getenv("VELKOR_TEST_FAIL_CONFIGURATION");
  seams.fail_configuration = fail != nullptr && std::strcmp(fail, "1") == 0;
  seams.hold_exit_until = std::getenv("VELKOR_TEST_HOLD_EXIT_UNTIL");
  // A minute, stretched with the machine's load as the tests' own waits are: on a busy machine the
  // later launch a test makes during the hold may take that long to show its page.
  seams.hold_exit_long_enough = [deadline = std::optional<velkor_test::Deadline>()]() mutable {
    if (!deadline) {
      deadline.emplace(std::chrono::minutes(1));
    }
    return deadline->passed();
  };
  seams.instructions = std::getenv("VELKOR_TEST_INSTRUCTIONS");
  seams.page_timeout_room = velkor_test::timeout_room();
  velkor_tarvo::shell::run_app(argc, argv, seams);
}
