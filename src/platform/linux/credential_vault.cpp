#include "platform/linux/secret_service_vault.h"

#include "lib/product.h"
#include "platform/linux/glib_ptr.h"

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

// "<call> failed (<code>)", with the GError's code as the caller's last-error value, after a word
// on the cause when it is the locked keyring.
Error failure(char const* call, GErrorPtr const& error)
{
    auto code = error ? static_cast<unsigned>(error->code) : 0u;
    std::string cause;
    if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        cause = "the keyring is locked: ";
    return make_error(cause + call + " failed (" + std::to_string(code) + ")");
}

// What the keyring's Unlock gave: the prompt was dismissed or refused, or is still open.
Error still_locked()
{
    return make_error("the keyring is locked: Unlock failed (" + std::to_string(SECRET_ERROR_IS_LOCKED) + ")");
}

Error prompt_unanswered()
{
    return make_error(
        "the keyring's prompt was not answered in time: Unlock failed (" + std::to_string(G_IO_ERROR_TIMED_OUT) + ")");
}

struct PendingUnlock {
    GMainLoop* loop { nullptr };
    bool done { false };
    gint unlocked { 0 };
    GErrorPtr error;
};

// Unlocks `objects` (items or collections); the keyring may put up its unlock prompt. Waits for
// the prompt's answer at most `limit`. A prompt still open then stays with the user: dismissing it
// from here brings gnome-keyring down (an assertion in its unlock queue), so the call is left
// behind on a context of its own that nothing runs any more, and this thread is free again.
Result<void> unlock(GList* objects, std::chrono::milliseconds limit)
{
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    auto* pending = new PendingUnlock;
    pending->loop = g_main_loop_new(context, FALSE);
    secret_service_unlock(
        nullptr, objects, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* answer = static_cast<PendingUnlock*>(data);
            answer->unlocked = secret_service_unlock_finish(nullptr, result, nullptr, answer->error.out());
            answer->done = true;
            g_main_loop_quit(answer->loop);
        },
        pending);
    GSource* timeout = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timeout,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        pending->loop, nullptr);
    g_source_attach(timeout, context);
    g_main_loop_run(pending->loop);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!pending->done)
        return prompt_unanswered(); // `pending` stays with the abandoned call
    Result<void> result;
    if (pending->error)
        result = failure("secret_service_unlock", pending->error);
    else if (pending->unlocked < static_cast<gint>(g_list_length(objects)))
        result = still_locked();
    g_main_loop_unref(pending->loop);
    delete pending;
    return result;
}

GHashTable* attributes_of(std::string const& name)
{
    return secret_attributes_build(
        schema(), APPLICATION_ATTRIBUTE, application_value().c_str(), NAME_ATTRIBUTE, name.c_str(), nullptr);
}

// The items that match `attributes`; never prompts.
Result<GObjectListPtr> search(GHashTable* attributes, SecretSearchFlags flags)
{
    GErrorPtr error;
    GObjectListPtr items(secret_service_search_sync(nullptr, schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), nullptr, error.out()));
    if (error)
        return failure("secret_service_search_sync", error);
    return items;
}

GListPtr locked_of(GList* items)
{
    GList* locked = nullptr;
    for (GList* item = items; item; item = item->next) {
        if (secret_item_get_locked(SECRET_ITEM(item->data)))
            locked = g_list_append(locked, item->data);
    }
    return GListPtr(locked);
}

// The matching items, all unlocked (the keyring may prompt), or the failure to unlock one.
Result<GObjectListPtr> unlocked_search(GHashTable* attributes, SecretSearchFlags flags, std::chrono::milliseconds limit)
{
    auto items = search(attributes, flags);
    if (!items)
        return items;
    GListPtr locked = locked_of(items->get());
    if (!locked)
        return items;
    auto unlocked = unlock(locked.get(), limit);
    locked.reset();
    items->reset();
    if (!unlocked)
        return unlocked.error();
    // Read again: the items found before still say "locked".
    items = search(attributes, flags);
    if (items && locked_of(items->get()))
        return still_locked();
    return items;
}

class SecretServiceVault final : public CredentialVault {
public:
    explicit SecretServiceVault(std::chrono::milliseconds call_limit)
        : m_call_limit(call_limit)
    {
    }

    Result<std::optional<std::string>> read(std::string const& name) override
    {
        // A locked item is unlocked first; one that stays locked is a failure, never "nothing stored".
        GHashTablePtr attributes(attributes_of(name));
        auto items = unlocked_search(attributes.get(), SECRET_SEARCH_LOAD_SECRETS, m_call_limit);
        if (!items)
            return items.error();
        Result<std::optional<std::string>> result = std::optional<std::string>();
        if (*items) {
            SecretValue* value = secret_item_get_secret(SECRET_ITEM((*items)->data));
            if (value) {
                gsize length = 0;
                gchar const* bytes = secret_value_get(value, &length);
                result = std::optional<std::string>(bytes && length ? std::string(bytes, length) : std::string());
                secret_value_unref(value);
            } else {
                result = make_error("secret_item_get_secret failed (0)");
            }
        }
        return result;
    }

    Result<void> write(std::string const& name, std::string const& bytes) override
    {
        // The store call would prompt on its own, with no bound: unlock the collection first.
        GErrorPtr error;
        // The alias lookup needs the service itself: libsecret of Debian 12 does not fetch it for a
        // null one (it warns and finds nothing).
        GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
        if (error)
            return failure("secret_service_get_sync", error);
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
        service.reset();
        if (error)
            return failure("secret_collection_for_alias_sync", error);
        if (collection) {
            Result<void> unlocked;
            if (secret_collection_get_locked(collection.get())) {
                GListPtr objects(g_list_append(nullptr, collection.get()));
                unlocked = unlock(objects.get(), m_call_limit);
            }
            collection.reset();
            if (!unlocked)
                return unlocked;
        }
        SecretValue* value
            = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
        gboolean stored
            = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, name.c_str(), value, nullptr,
                error.out(), APPLICATION_ATTRIBUTE, application_value().c_str(), NAME_ATTRIBUTE, name.c_str(), nullptr);
        secret_value_unref(value);
        if (!stored || error)
            return failure("secret_password_store_binary_sync", error);
        return {};
    }

    Result<void> remove(std::string const& name) override
    {
        // Done only when nothing of that name remains: a locked item is unlocked to be deleted, and
        // one that stays locked fails the call instead of being passed over.
        GHashTablePtr attributes(attributes_of(name));
        Result<void> result;
        if (auto items = unlocked_search(attributes.get(), SECRET_SEARCH_NONE, m_call_limit); !items) {
            result = items.error();
        } else {
            for (GList* item = items->get(); item && result; item = item->next) {
                GErrorPtr error;
                if (!secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, error.out()) || error)
                    result = failure("secret_item_delete_sync", error);
            }
        }
        if (result) {
            if (auto left = search(attributes.get(), SECRET_SEARCH_NONE); !left)
                result = left.error();
            else if (*left)
                result = make_error("secret_item_delete_sync failed (0)");
        }
        return result;
    }

    Result<std::vector<std::string>> names_with_prefix(std::string const& prefix) override
    {
        // The Secret Service matches attributes only by equality, so the prefix is filtered here.
        // Names are readable on locked items too: listing them never prompts.
        GHashTablePtr attributes(
            secret_attributes_build(schema(), APPLICATION_ATTRIBUTE, application_value().c_str(), nullptr));
        auto items = search(attributes.get(), SECRET_SEARCH_NONE);
        if (!items)
            return items.error();
        std::vector<std::string> names;
        for (GList* item = items->get(); item; item = item->next) {
            GHashTablePtr found(secret_item_get_attributes(SECRET_ITEM(item->data)));
            if (!found)
                continue;
            auto const* name = static_cast<char const*>(g_hash_table_lookup(found.get(), NAME_ATTRIBUTE));
            if (name && std::string_view(name).starts_with(prefix))
                names.emplace_back(name);
        }
        return names;
    }

private:
    std::chrono::milliseconds m_call_limit;
};

}

std::shared_ptr<CredentialVault> secret_service_vault(std::chrono::milliseconds call_limit)
{
    return std::make_shared<SecretServiceVault>(call_limit);
}

std::shared_ptr<CredentialVault> make_credential_vault()
{
    static auto vault = secret_service_vault(SECRET_SERVICE_CALL_LIMIT);
    return vault;
}

}
