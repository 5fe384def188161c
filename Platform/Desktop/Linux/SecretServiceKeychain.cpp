#include "Platform/Desktop/Linux/SecretServiceKeychain.h"

#include <libsecret/secret.h>

namespace tarnwick {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"org.tarnwick.GenericPassword",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

GHashTable* attributes(const std::string& service, const std::string& account) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return table;
}

Keychain::Error errorFrom(GError* error) {
  Keychain::Error e{error->code != 0 ? error->code : -1, error->message ? error->message : ""};
  g_error_free(error);
  return e;
}

// Whether any item, locked or not, matches. A failed search counts as one,
// so that an unreadable store is never taken for an empty one.
bool hasItem(GHashTable* attrs) {
  GError* error = nullptr;
  GList* items = secret_password_searchv_sync(schema(), attrs, SECRET_SEARCH_ALL, nullptr, &error);
  if (error) {
    g_error_free(error);
    return true;
  }
  const bool found = items != nullptr;
  g_list_free_full(items, g_object_unref);
  return found;
}

}  // namespace

Keychain::Lookup SecretServiceKeychain::find(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  GHashTable* attrs = attributes(service, account);
  SecretValue* value = secret_password_lookupv_binary_sync(schema(), attrs, nullptr, &error);
  if (error) {
    g_hash_table_unref(attrs);
    return errorFrom(error);
  }
  if (!value) {
    // libsecret also answers "nothing" for an item it could not unlock (the
    // collection is locked and the unlock prompt failed or was dismissed).
    // Such an item exists and must not be mistaken for a missing one.
    const bool exists = hasItem(attrs);
    g_hash_table_unref(attrs);
    if (exists) return Keychain::Error{SECRET_ERROR_IS_LOCKED, "The item is locked"};
    return NotFound{};
  }
  g_hash_table_unref(attrs);
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  Bytes bytes(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
  secret_value_unref(value);
  return bytes;
}

int SecretServiceKeychain::store(const std::string& service, const std::string& account, const std::string& label,
                                 const Bytes& secret) {
  GError* error = nullptr;
  GHashTable* attrs = attributes(service, account);
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                        static_cast<gssize>(secret.size()), "application/octet-stream");
  // Storing under the same attributes replaces the existing item.
  const gboolean ok = secret_password_storev_binary_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                         value, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  if (error) return errorFrom(error).status;
  return ok ? 0 : -1;
}

int SecretServiceKeychain::remove(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  GHashTable* attrs = attributes(service, account);
  secret_password_clearv_sync(schema(), attrs, nullptr, &error);
  g_hash_table_unref(attrs);
  if (error) return errorFrom(error).status;
  return 0;
}

}  // namespace tarnwick
