#pragma once

#include <filesystem>
#include <memory>

namespace velkor_tarvo::shell {

class Application;

// A test build's seam: a thread that watches `folder` for what the test asks of the running program.
//   "setup-page-script": its text is evaluated in the setup page;
//   "write-console-address": the console address it names is written from the watching thread;
//   "hold-main-thread": the main thread is kept busy for the milliseconds it names, as a long page
//   command or a slow window system would keep it.
// Each file is removed once taken, so that the test can ask again.
void follow_test_instructions(const std::weak_ptr<Application>& application, std::filesystem::path folder);

}  // namespace velkor_tarvo::shell
