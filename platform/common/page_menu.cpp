#include "platform/page_menu.hpp"

namespace platform {

Plugin page_menu_blocker() {
  // Right-click offers no browser commands (back, reload, save, print); text fields keep their
  // edit menu.
  static constexpr const char* kScript = R"JS((function () {
  var textTypes = ["text", "search", "url", "tel", "email", "number", "password"];
  function editable(target) {
    if (!(target instanceof HTMLElement)) return false;
    if (target.isContentEditable) return true;
    if (target instanceof HTMLTextAreaElement) return true;
    return target instanceof HTMLInputElement && textTypes.indexOf(target.type) >= 0;
  }
  window.addEventListener("contextmenu", function (event) {
    if (!editable(event.target)) event.preventDefault();
  }, true);
})();)JS";
  return Plugin{"no-page-menu", {kScript}};
}

}  // namespace platform
