#pragma once

namespace velkor_tarvo::shell {

class Application;

// A later launch of the program brings the consent surface, the workspace notch or the setup page
// forward. Runs on the main thread.
void on_second_instance(Application& app);

}  // namespace velkor_tarvo::shell
