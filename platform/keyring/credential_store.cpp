#include "platform/credential_store.hpp"

#include <gio/gio.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

// The Secret Service D-Bus API, spoken directly on a connection of our own: no process-wide bus
// singleton, so each operation finds the bus the environment names at that moment.
constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";
// libsecret tools match items by this schema attribute too.
constexpr const char* kSchemaName = "dev.velkor.tarvo.CompanyAccess";
constexpr int kCallTimeoutMs = 25'000;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// GLib frees a value's bytes without wiping them.
void wipe(GVariant* value) {
  gsize size = g_variant_get_size(value);
  if (size > 0) {
    ::explicit_bzero(const_cast<void*>(g_variant_get_data(value)), size);
  }
}

std::unexpected<CredentialError> failure(std::string step, GError* error) {
  if (error != nullptr) {
    step += ": ";
    step += error->message;
    g_error_free(error);
  }
  return std::unexpected(CredentialError{std::move(step)});
}

// A private main context for the calls of one operation, so that nothing of ours is ever dispatched on
// the GTK main loop.
class ScopedContext {
 public:
  ScopedContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~ScopedContext() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;

 private:
  GMainContext* context_;
};

class SecretSession {
 public:
  SecretSession() = default;
  SecretSession(const SecretSession&) = delete;
  SecretSession& operator=(const SecretSession&) = delete;
  ~SecretSession() {
    if (connection_ != nullptr) {
      if (!session_.empty()) {
        (void)call(session_.c_str(), kSessionInterface, "Close", nullptr, nullptr);
      }
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

  std::expected<void, CredentialError> open() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
      return failure("no session bus", error);
    }
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    connection_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
    g_free(address);
    if (connection_ == nullptr) {
      return failure("cannot connect to the session bus", error);
    }
    // The secret travels over this private connection only, so the plain transfer is used.
    auto opened = call(kServicePath, kServiceInterface, "OpenSession",
                       g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"));
    if (!opened) {
      return std::unexpected(opened.error());
    }
    const gchar* path = nullptr;
    g_variant_get_child(opened->get(), 1, "&o", &path);
    session_ = path;
    return {};
  }

  std::expected<Variant, CredentialError> call(const char* object, const char* interface, const char* method,
                                               GVariant* parameters, const GVariantType* reply_type) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, kBusName, object, interface, method, parameters, reply_type,
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      return failure(std::string(method) + " failed", error);
    }
    return Variant(reply);
  }

  struct Matches {
    std::vector<std::string> unlocked;
    std::size_t locked = 0;
  };

  // Items whose attributes match. A locked item cannot be used without the user.
  std::expected<Matches, CredentialError> find(std::string_view target) {
    auto found = call(kServicePath, kServiceInterface, "SearchItems",
                      g_variant_new("(@a{ss})", attributes(target)), G_VARIANT_TYPE("(aoao)"));
    if (!found) {
      return std::unexpected(found.error());
    }
    Variant unlocked(g_variant_get_child_value(found->get(), 0));
    Variant locked(g_variant_get_child_value(found->get(), 1));
    Matches matches;
    matches.locked = g_variant_n_children(locked.get());
    GVariantIter iter;
    g_variant_iter_init(&iter, unlocked.get());
    const gchar* path = nullptr;
    while (g_variant_iter_next(&iter, "&o", &path)) {
      matches.unlocked.emplace_back(path);
    }
    return matches;
  }

  std::expected<support::SecretString, CredentialError> secret_of(const std::string& item) {
    auto reply = call(item.c_str(), kItemInterface, "GetSecret", g_variant_new("(o)", session_.c_str()),
                      G_VARIANT_TYPE("((oayays))"));
    if (!reply) {
      return std::unexpected(reply.error());
    }
    Variant secret(g_variant_get_child_value(reply->get(), 0));
    Variant value(g_variant_get_child_value(secret.get(), 2));
    gsize length = 0;
    auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(value.get(), &length, 1));
    support::SecretString text(std::string_view(bytes != nullptr ? bytes : "", length));
    // GLib frees these buffers without wiping them.
    if (length > 0) {
      ::explicit_bzero(const_cast<char*>(bytes), length);
    }
    return text;
  }

  std::expected<void, CredentialError> store(std::string_view target, std::string_view label,
                                             const support::SecretString& secret) {
    auto alias = call(kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"),
                      G_VARIANT_TYPE("(o)"));
    if (!alias) {
      return std::unexpected(alias.error());
    }
    const gchar* collection = nullptr;
    g_variant_get(alias->get(), "(&o)", &collection);
    if (collection == nullptr || std::string_view(collection) == "/") {
      return std::unexpected(CredentialError{"there is no default collection"});
    }
    std::string label_text(label);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string(label_text.c_str()));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes", attributes(target));
    // Both values hold a copy of the secret; they are kept until the call is over and then wiped.
    Variant value(g_variant_ref_sink(
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.reveal().data(), secret.size(), 1)));
    Variant parameters(g_variant_ref_sink(g_variant_new(
        "(a{sv}(o@ay@ays)b)", &properties, session_.c_str(),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1), value.get(), "text/plain", TRUE)));
    auto created =
        call(collection, kCollectionInterface, "CreateItem", parameters.get(), G_VARIANT_TYPE("(oo)"));
    wipe(value.get());
    wipe(parameters.get());
    if (!created) {
      return std::unexpected(created.error());
    }
    const gchar* prompt = nullptr;
    g_variant_get_child(created->get(), 1, "&o", &prompt);
    if (prompt != nullptr && std::string_view(prompt) != "/") {
      return std::unexpected(CredentialError{"the keyring asks the user to unlock it"});
    }
    return {};
  }

  std::expected<void, CredentialError> remove(const std::string& item) {
    auto deleted = call(item.c_str(), kItemInterface, "Delete", nullptr, G_VARIANT_TYPE("(o)"));
    if (!deleted) {
      return std::unexpected(deleted.error());
    }
    const gchar* prompt = nullptr;
    g_variant_get(deleted->get(), "(&o)", &prompt);
    if (prompt != nullptr && std::string_view(prompt) != "/") {
      return std::unexpected(CredentialError{"the keyring asks the user to confirm"});
    }
    return {};
  }

 private:
  static GVariant* attributes(std::string_view target) {
    std::string text(target);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&builder, "{ss}", "target", text.c_str());
    g_variant_builder_add(&builder, "{ss}", "xdg:schema", kSchemaName);
    return g_variant_builder_end(&builder);
  }

  GDBusConnection* connection_ = nullptr;
  std::string session_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::optional<support::SecretString>, CredentialError> read(
      std::string_view target) override {
    ScopedContext context;
    SecretSession session;
    if (auto opened = session.open(); !opened) {
      return std::unexpected(opened.error());
    }
    auto items = session.find(target);
    if (!items) {
      return std::unexpected(items.error());
    }
    if (items->unlocked.empty()) {
      if (items->locked > 0) {
        return std::unexpected(CredentialError{"the credential is locked"});
      }
      return std::optional<support::SecretString>{};
    }
    auto secret = session.secret_of(items->unlocked.front());
    if (!secret) {
      return std::unexpected(secret.error());
    }
    return std::optional<support::SecretString>(std::move(*secret));
  }

  std::expected<void, CredentialError> write(std::string_view target, std::string_view label,
                                             const support::SecretString& secret) override {
    ScopedContext context;
    SecretSession session;
    if (auto opened = session.open(); !opened) {
      return std::unexpected(opened.error());
    }
    // CreateItem replaces an item with the same attributes in the collection.
    return session.store(target, label, secret);
  }

  std::expected<bool, CredentialError> remove(std::string_view target) override {
    ScopedContext context;
    SecretSession session;
    if (auto opened = session.open(); !opened) {
      return std::unexpected(opened.error());
    }
    auto items = session.find(target);
    if (!items) {
      return std::unexpected(items.error());
    }
    // A locked copy would outlive the delete: refuse rather than report it gone.
    if (items->locked > 0) {
      return std::unexpected(CredentialError{"the credential is locked"});
    }
    for (const auto& item : items->unlocked) {
      if (auto removed = session.remove(item); !removed) {
        return std::unexpected(removed.error());
      }
    }
    return !items->unlocked.empty();
  }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace platform
