#include <X11/Xlib.h>

#include "desktop/bridge.hpp"

namespace velkor_tarvo::desktop {

DesktopCapabilities probe_desktop_capabilities() {
  Display* display = XOpenDisplay(nullptr);
  const bool reachable = display != nullptr;
  if (display != nullptr) {
    XCloseDisplay(display);
  }
  return DesktopCapabilities{true, reachable, reachable};
}

}  // namespace velkor_tarvo::desktop
