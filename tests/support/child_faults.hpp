#pragma once

// What a test's child process finds wrong. Each fault is printed on stderr and the child ends with
// their count as its status, so that the parent's EXPECT_EXIT(child(), ExitedWithCode(0), "") fails
// with the faults shown. The child ends at once, without destructors or exit handlers, whose work a
// refused thread or a failed allocation may have left unable to finish.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velkor_test {

class ChildFaults {
 public:
  void operator()(std::string_view what) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
    ++count_;
  }

  [[noreturn]] void exit() const {
    std::fflush(stderr);
    std::_Exit(count_);
  }

 private:
  int count_ = 0;
};

}  // namespace velkor_test
