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
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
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

}  // namespace

Keychain::Lookup SecretServiceKeychain::find(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  GHashTable* attrs = attributes(service, account);
  SecretValue* value = secret_password_lookupv_binary_sync(schema(), attrs, nullptr, &error);
  g_hash_table_unref(attrs);
  if (error) return errorFrom(error);
  if (!value) return NotFound{};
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
  SecretValue* value =
      secret_value_new(reinterpret_cast<const gchar*>(secret.data()), static_cast<gssize>(secret.size()),
                       "application/octet-stream");
  // Storing under the same attributes replaces the existing item.
  const gboolean ok =
      secret_password_storev_binary_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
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
