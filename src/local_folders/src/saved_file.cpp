#include "local_folders/saved_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "connection/company_access.hpp"
#include "local_folders/safe_path.hpp"
#include "local_folders/texts.hpp"
#include "record_members.hpp"
#include "support/crypto.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"
#include "support/uuid.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using support::json::Value;

constexpr std::array<std::string_view, 6> kSavedMembers{"origin",    "company",      "worker",
                                                        "device_id", "device_token", "folders"};
constexpr std::array<std::string_view, 3> kGrantMembers{"id", "name", "path"};

std::optional<Grant> read_grant(const Value& value) {
  const auto fields = record_members(value, kGrantMembers, Members::all);
  if (!fields || !std::ranges::all_of(*fields, [](const Value* v) { return v->is_string(); })) {
    return std::nullopt;
  }
  Grant grant{(*fields)[0]->get<std::string>(), (*fields)[1]->get<std::string>(),
              (*fields)[2]->get<std::string>()};
  if (!is_folder_id(grant.id) || !grant.path.starts_with('/')) {
    return std::nullopt;
  }
  return grant;
}

void append_member(std::string& out, std::string_view indent, std::string_view key, std::string_view value,
                   bool last) {
  out.append(indent);
  support::json::append_compact(out, Value(key));
  out += ": ";
  support::json::append_compact(out, Value(value));
  out += last ? "\n" : ",\n";
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::expected<std::string, std::string> write_saved_text(const Saved& saved) {
  const auto valid = [](std::string_view text) { return support::unicode::is_valid_utf8(text); };
  if (!valid(saved.origin) || !valid(saved.company) || !valid(saved.worker) || !valid(saved.device_id) ||
      !valid(saved.device_token.reveal()) || !std::ranges::all_of(saved.folders, [&](const Grant& g) {
        return valid(g.id) && valid(g.name) && valid(g.path);
      })) {
    return std::unexpected(std::string(kNotSaved));
  }
  std::string out = "{\n";
  append_member(out, "  ", "origin", saved.origin, false);
  append_member(out, "  ", "company", saved.company, false);
  append_member(out, "  ", "worker", saved.worker, false);
  append_member(out, "  ", "device_id", saved.device_id, false);
  append_member(out, "  ", "device_token", saved.device_token.reveal(), false);
  out += "  \"folders\": ";
  if (saved.folders.empty()) {
    out += "[]\n";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < saved.folders.size(); ++i) {
      const auto& grant = saved.folders[i];
      out += "    {\n";
      append_member(out, "      ", "id", grant.id, false);
      append_member(out, "      ", "name", grant.name, false);
      append_member(out, "      ", "path", grant.path, true);
      out += i + 1 < saved.folders.size() ? "    },\n" : "    }\n";
    }
    out += "  ]\n";
  }
  out += "}";
  return out;
}

std::optional<Saved> read_saved_text(std::string_view text) {
  const auto parsed = support::json::parse(text, {.duplicates = support::json::DuplicateKeys::refuse});
  if (!parsed) {
    return std::nullopt;
  }
  const auto fields = record_members(*parsed, kSavedMembers, Members::all);
  if (!fields ||
      !std::all_of(fields->begin(), fields->begin() + 5, [](const Value* v) { return v->is_string(); }) ||
      !(*fields)[5]->is_array() || (*fields)[5]->size() > kMaxSharedFolders) {
    return std::nullopt;
  }
  Saved saved{(*fields)[0]->get<std::string>(),
              (*fields)[1]->get<std::string>(),
              (*fields)[2]->get<std::string>(),
              (*fields)[3]->get<std::string>(),
              support::SecretString((*fields)[4]->get_ref<const std::string&>()),
              {}};
  for (const auto& item : *(*fields)[5]) {
    auto grant = read_grant(item);
    if (!grant) {
      return std::nullopt;
    }
    saved.folders.push_back(std::move(*grant));
  }
  return saved;
}

std::optional<Saved> read_saved_file(const std::filesystem::path& file) {
  // Non-blocking, so a FIFO put in the file's place cannot hold up the load.
  auto opened = support::files::open_no_follow(file, O_RDONLY | O_NONBLOCK);
  if (!opened) {
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(opened->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  const auto bytes = support::files::read_file(*opened, kMaxSavedFileBytes);
  if (!bytes) {
    return std::nullopt;
  }
  return read_saved_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::expected<void, std::string> write_saved_file(const std::filesystem::path& file, const Saved& saved,
                                                  const support::files::WriteLease::Hold* held) {
  const auto folder = file.parent_path();
  if (folder.empty()) {
    return std::unexpected(std::string(kFolderAccessNotSaved));
  }
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  auto text = write_saved_text(saved);
  if (!text) {
    return std::unexpected(text.error());
  }
  auto staged = support::files::stage_file(file, ".local-folders-" + support::uuid::v4(),
                                           support::crypto::as_bytes(*text), 0600);
  if (!staged) {
    return std::unexpected(std::string(kFolderAccessNotSaved));
  }
  std::error_code folder_flush;
  const auto committed = held != nullptr
                             ? support::files::commit_held(*held, *staged, folder_flush)
                             : support::files::commit_under(connection::data_folder_lease(), *staged, folder_flush);
  if (!committed) {
    return std::unexpected(std::string(kFolderAccessNotSaved));
  }
  // Once renamed the file holds the new record, as the store does: a folder that could not be flushed
  // after it only leaves the rename's durability in doubt, and is not a failed save.
  if (folder_flush) {
    support::log::get("velkor_tarvo::local_folders")
        ->warn("folder of {} not flushed: {}", file.filename().string(), folder_flush.message());
  }
  return {};
}

std::string new_folder_id() {
  return "lf-" + support::uuid::v4_simple();
}

bool is_folder_id(std::string_view text) {
  return text.size() == 35 && text.starts_with("lf-") && std::ranges::all_of(text.substr(3), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string folder_display_name(const std::filesystem::path& folder) {
  auto last = folder.filename().string();
  if (last.empty()) {
    last = folder.string();
  }
  std::string out;
  std::size_t kept = 0;
  bool blank = true;
  const auto text = lossy_utf8(last);
  for (std::size_t offset = 0; offset < text.size() && kept < kMaxFolderNameChars;) {
    const auto start = offset;
    const auto c = support::unicode::decode_next(text, offset);
    if (!c) {
      break;  // cannot happen on the replaced text
    }
    if (is_control(*c)) {
      continue;
    }
    blank = blank && support::unicode::is_white_space(*c);
    out.append(text, start, offset - start);
    ++kept;
  }
  return blank ? std::string(kDefaultFolderName) : out;
}

}  // namespace velkor_tarvo::local_folders
