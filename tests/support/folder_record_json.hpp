#pragma once

// Folder-sharing records written as the company sends them, for tests that play the company: the app
// itself only ever reads them.

#include <string>

#include "local_folders/folder_operations.hpp"
#include "local_folders/request_loop.hpp"
#include "support/json.hpp"

namespace velkor_tarvo::local_folders::testing {

// A request's arguments in the object form, absent members left out.
inline std::string write_arguments(const Arguments& arguments) {
  support::json::Value out = support::json::Value::object();
  out["folder_id"] = arguments.folder_id;
  out["path"] = arguments.path;
  if (arguments.pattern) {
    out["pattern"] = *arguments.pattern;
  }
  if (arguments.limit) {
    out["limit"] = *arguments.limit;
  }
  if (arguments.offset) {
    out["offset"] = *arguments.offset;
  }
  if (arguments.length) {
    out["length"] = *arguments.length;
  }
  return support::json::write_compact(out);
}

// A "files/poll" reply in the object form.
inline support::json::Value to_json(const FilesPoll& poll) {
  support::json::Value out = support::json::Value::object();
  out["enabled"] = poll.enabled;
  if (poll.request) {
    out["request"] = {
        {"action", poll.request->action}, {"arguments", poll.request->arguments}, {"id", poll.request->id}};
  } else {
    out["request"] = nullptr;
  }
  return out;
}

}  // namespace velkor_tarvo::local_folders::testing
