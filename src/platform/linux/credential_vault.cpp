#include "platform/credential_vault.h"

#include "lib/product.h"

#include <libsecret/secret.h>

namespace chimewell::platform {

namespace {

// Every item we store carries the constant application attribute and its credential name.
constexpr char const* APPLICATION_ATTRIBUTE = "application";
constexpr char const* NAME_ATTRIBUTE = "target";

SecretSchema const* schema()
{
    static SecretSchema const value = {
        "com.chimewell.Credential",
        SECRET_SCHEMA_NONE,
        {
            { APPLICATION_ATTRIBUTE, SECRET_SCHEMA_ATTRIBUTE_STRING },
            { NAME_ATTRIBUTE, SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &value;
}

std::string const& application_value()
{
    static std::string const value(PRODUCT_NAME);
    return value;
}

// "<call> failed (<code>)", with the GError's code as the caller's last-error value.
Error failure(char const* call, GError* error)
{
    auto code = error ? static_cast<unsigned>(error->code) : 0u;
    if (error)
        g_error_free(error);
    return make_error(std::string(call) + " failed (" + std::to_string(code) + ")");
}

class SecretServiceVault final : public CredentialVault {
public:
    Result<std::optional<std::string>> read(std::string const& name) override
    {
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, APPLICATION_ATTRIBUTE,
            application_value().c_str(), NAME_ATTRIBUTE, name.c_str(), nullptr);
        if (error)
            return failure("secret_password_lookup_binary_sync", error);
        if (!value)
            return std::optional<std::string>();
        gsize length = 0;
        gchar const* bytes = secret_value_get(value, &length);
        std::string copy = bytes && length ? std::string(bytes, length) : std::string();
        secret_value_unref(value);
        return std::optional<std::string>(std::move(copy));
    }

    Result<void> write(std::string const& name, std::string const& bytes) override
    {
        SecretValue* value
            = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
        GError* error = nullptr;
        gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, name.c_str(), value,
            nullptr, &error, APPLICATION_ATTRIBUTE, application_value().c_str(), NAME_ATTRIBUTE, name.c_str(), nullptr);
        secret_value_unref(value);
        if (!stored || error)
            return failure("secret_password_store_binary_sync", error);
        return {};
    }

    Result<void> remove(std::string const& name) override
    {
        GError* error = nullptr;
        // False without an error means nothing matched, which counts as done.
        secret_password_clear_sync(schema(), nullptr, &error, APPLICATION_ATTRIBUTE, application_value().c_str(),
            NAME_ATTRIBUTE, name.c_str(), nullptr);
        if (error)
            return failure("secret_password_clear_sync", error);
        return {};
    }

    Result<std::vector<std::string>> names_with_prefix(std::string const& prefix) override
    {
        // The Secret Service matches attributes only by equality, so the prefix is filtered here.
        GError* error = nullptr;
        GList* items = secret_password_search_sync(schema(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &error,
            APPLICATION_ATTRIBUTE, application_value().c_str(), nullptr);
        if (error)
            return failure("secret_password_search_sync", error);
        std::vector<std::string> names;
        for (GList* item = items; item; item = item->next) {
            GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item->data));
            if (!attributes)
                continue;
            auto const* name = static_cast<char const*>(g_hash_table_lookup(attributes, NAME_ATTRIBUTE));
            if (name && std::string_view(name).starts_with(prefix))
                names.emplace_back(name);
            g_hash_table_unref(attributes);
        }
        g_list_free_full(items, g_object_unref);
        return names;
    }
};

}

std::shared_ptr<CredentialVault> system_credential_vault()
{
    static auto vault = std::make_shared<SecretServiceVault>();
    return vault;
}

}
