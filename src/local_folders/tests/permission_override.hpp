#pragma once

// Folder permissions bind the calling thread from here on, also when the tests run as root: it gives up
// the capabilities that pass them by. Capabilities are per thread, so only this one loses them.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

namespace velkor_tarvo::local_folders {

inline void drop_permission_override() {
  if (::geteuid() != 0) {
    return;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, 2> data{};
  ASSERT_EQ(::syscall(SYS_capget, &header, data.data()), 0);
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    data[0].effective &= ~(1U << cap);
  }
  ASSERT_EQ(::syscall(SYS_capset, &header, data.data()), 0);
}

}  // namespace velkor_tarvo::local_folders
