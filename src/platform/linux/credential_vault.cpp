#include "platform/linux/secret_service_vault.h"

#include "lib/product.h"
#include "platform/linux/glib_ptr.h"

// The session's object path (secret_service_get_session_dbus_path), needed to close the session,
// is in the part of libsecret's API that it calls unstable; it has stayed as it is since 0.7.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <functional>
#include <optional>
#include <string>

namespace chimewell {

namespace {

// Every item we store carries the constant application attribute and its credential name.
constexpr char const* APPLICATION_ATTRIBUTE = "application";
constexpr char const* NAME_ATTRIBUTE = "target";

// Items are found by their own attributes, never by the schema's name: gnome-keyring does not match
// the name (`xdg:schema`, which libsecret adds to a search) on a locked keyring read from disk, so a
// search that named it would take a stored token for none after the keyring's restart. Stored items
// still carry the name, as those of earlier versions do.
SecretSchema const* schema()
{
    static SecretSchema const value = {
        "com.chimewell.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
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

// A call that may put up one of the keyring's prompts, waited for on a context of its own.
struct PendingPrompt {
    GMainLoop* loop { nullptr };
    GAsyncResult* result { nullptr };
};

using PromptingCall = std::function<void(GAsyncReadyCallback, gpointer)>;

// Starts `call` and waits for its result at most `limit`; the result is the caller's to finish and
// release. A prompt still open then stays with the user: dismissing it from here brings gnome-keyring
// down (an assertion in its unlock queue), so the call is left behind on its context, which nothing
// runs any more, and this thread is free again (null).
GAsyncResult* wait_for_prompt(PromptingCall const& call, std::chrono::milliseconds limit)
{
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    auto* pending = new PendingPrompt;
    pending->loop = g_main_loop_new(context, FALSE);
    call(
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* answer = static_cast<PendingPrompt*>(data);
            answer->result = G_ASYNC_RESULT(g_object_ref(result));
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
    GAsyncResult* result = pending->result;
    if (!result)
        return nullptr; // `pending` stays with the abandoned call
    g_main_loop_unref(pending->loop);
    delete pending;
    return result;
}

// Unlocks `objects` (items or collections); the keyring may put up its unlock prompt, answered
// within `limit` or the call fails.
Result<void> unlock(SecretService* service, GList* objects, std::chrono::milliseconds limit)
{
    GObjectPtr<GAsyncResult> answer(wait_for_prompt(
        [&](GAsyncReadyCallback done, gpointer data) { secret_service_unlock(service, objects, nullptr, done, data); },
        limit));
    if (!answer)
        return prompt_unanswered();
    GErrorPtr error;
    gint unlocked = secret_service_unlock_finish(service, answer.get(), nullptr, error.out());
    if (error)
        return failure("secret_service_unlock", error);
    if (unlocked < static_cast<gint>(g_list_length(objects)))
        return still_locked();
    return {};
}

// Creates the default collection, which the keyring does with a prompt for its new password: one
// answered within `limit`, or the call fails as an unanswered unlock does.
Result<void> create_default_collection(SecretService* service, std::chrono::milliseconds limit)
{
    GObjectPtr<GAsyncResult> answer(wait_for_prompt(
        [&](GAsyncReadyCallback done, gpointer data) {
            secret_collection_create(service, "Default keyring", SECRET_COLLECTION_DEFAULT,
                SECRET_COLLECTION_CREATE_NONE, nullptr, done, data);
        },
        limit));
    if (!answer)
        return prompt_unanswered();
    GErrorPtr error;
    GObjectPtr<SecretCollection> created(secret_collection_create_finish(answer.get(), error.out()));
    if (error || !created)
        return failure("secret_collection_create", error);
    return {};
}

GHashTable* attributes_of(std::string const& name)
{
    return secret_attributes_build(
        schema(), APPLICATION_ATTRIBUTE, application_value().c_str(), NAME_ATTRIBUTE, name.c_str(), nullptr);
}

// A Secret Service proxy of the caller's own, with the session it opened on the daemon for the
// secrets that travel. libsecret's shared proxy goes on calling the daemon that served when it was
// made, so once the keyring daemon is replaced every call on it would fail for the rest of the
// program's life; a proxy made for each operation calls the daemon that serves now. Each such proxy
// opens a session on our connection to the bus, which is the shared one and lives as long as the
// program, and the daemon frees a session only when it is closed or that connection ends. libsecret
// closes it only when the proxy is finalized, which a call that put up a prompt can put off for
// good (its objects stay on a context that nothing runs any more): so the session is closed here
// when the operation lets its proxy go, on every path.
class ServiceSession {
public:
    static Result<ServiceSession> open()
    {
        GErrorPtr error;
        GObjectPtr<SecretService> service(
            secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
        if (error || !service)
            return failure("secret_service_open_sync", error);
        return ServiceSession(std::move(service));
    }

    ServiceSession(ServiceSession&&) noexcept = default;
    ServiceSession& operator=(ServiceSession&&) = delete;
    ServiceSession(ServiceSession const&) = delete;
    ServiceSession& operator=(ServiceSession const&) = delete;
    ~ServiceSession() { close(); }

    SecretService* get() const { return m_service.get(); }

private:
    explicit ServiceSession(GObjectPtr<SecretService> service)
        : m_service(std::move(service))
        // The daemon that holds the session: a keyring daemon that took the name over since then
        // knows nothing of it, and a session path of its own must not be closed in its stead.
        , m_daemon(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(m_service.get())))
    {
        // A proxy made while the daemon was being started may not have learnt its owner yet.
        if (!m_daemon) {
            auto* proxy = G_DBUS_PROXY(m_service.get());
            auto owner = dbus_call(g_dbus_proxy_get_connection(proxy),
                { "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                    g_variant_new("(s)", g_dbus_proxy_get_name(proxy)), G_VARIANT_TYPE("(s)") });
            if (owner) {
                gchar* name = nullptr;
                g_variant_get(owner->get(), "(s)", &name);
                m_daemon.reset(name);
            }
        }
    }

    void close()
    {
        if (!m_service || !m_daemon)
            return;
        // libsecret may have opened the session only during the operation, so its path is read now.
        char const* path = secret_service_get_session_dbus_path(m_service.get());
        if (!path)
            return;
        // A failure leaves nothing to do: the daemon that held the session has gone, or it frees the
        // session when our connection ends.
        (void)dbus_call(g_dbus_proxy_get_connection(G_DBUS_PROXY(m_service.get())),
            { m_daemon.get(), path, "org.freedesktop.Secret.Session", "Close", nullptr, nullptr,
                G_DBUS_CALL_FLAGS_NO_AUTO_START, SESSION_CLOSE_LIMIT_MS });
    }

    static constexpr int SESSION_CLOSE_LIMIT_MS = 5000;

    GObjectPtr<SecretService> m_service;
    GCharPtr m_daemon;
};

// The items that match `attributes`; never prompts.
Result<GObjectListPtr> search(SecretService* service, GHashTable* attributes, SecretSearchFlags flags)
{
    GErrorPtr error;
    GObjectListPtr items(secret_service_search_sync(service, schema(), attributes,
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

// An item's credential name, when the keyring shows it.
std::optional<std::string> name_of(SecretItem* item)
{
    GHashTablePtr found(secret_item_get_attributes(item));
    auto const* name = found ? static_cast<char const*>(g_hash_table_lookup(found.get(), NAME_ATTRIBUTE)) : nullptr;
    if (!name)
        return std::nullopt;
    return std::string(name);
}

// The locked items whose names the keyring hides (it shows hashes of them before a keyring read
// from disk is unlocked).
GListPtr hidden_names_of(GList* items)
{
    GList* hidden = nullptr;
    for (GList* item = items; item; item = item->next) {
        if (secret_item_get_locked(SECRET_ITEM(item->data)) && !name_of(SECRET_ITEM(item->data)))
            hidden = g_list_append(hidden, item->data);
    }
    return GListPtr(hidden);
}

// The matching items, all unlocked (the keyring may prompt), or the failure to unlock one.
Result<GObjectListPtr> unlocked_search(
    SecretService* service, GHashTable* attributes, SecretSearchFlags flags, std::chrono::milliseconds limit)
{
    auto items = search(service, attributes, flags);
    if (!items)
        return items;
    GListPtr locked = locked_of(items->get());
    if (!locked)
        return items;
    auto unlocked = unlock(service, locked.get(), limit);
    locked.reset();
    items->reset();
    if (!unlocked)
        return unlocked.error();
    // Read again: the items found before still say "locked".
    items = search(service, attributes, flags);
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
        auto service = ServiceSession::open();
        if (!service)
            return service.error();
        GHashTablePtr attributes(attributes_of(name));
        auto items = unlocked_search(service->get(), attributes.get(), SECRET_SEARCH_LOAD_SECRETS, m_call_limit);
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
        auto service = ServiceSession::open();
        if (!service)
            return service.error();
        GErrorPtr error;
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
        if (error)
            return failure("secret_collection_for_alias_sync", error);
        if (!collection) {
            // Without a default collection the store call would create one itself, again with no bound.
            if (auto created = create_default_collection(service->get(), m_call_limit); !created)
                return created;
        } else if (secret_collection_get_locked(collection.get())) {
            GListPtr objects(g_list_append(nullptr, collection.get()));
            if (auto unlocked = unlock(service->get(), objects.get(), m_call_limit); !unlocked)
                return unlocked;
        }
        collection.reset();
        GHashTablePtr attributes(attributes_of(name));
        SecretValue* value
            = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
        gboolean stored = secret_service_store_sync(service->get(), schema(), attributes.get(),
            SECRET_COLLECTION_DEFAULT, name.c_str(), value, nullptr, error.out());
        secret_value_unref(value);
        if (!stored || error)
            return failure("secret_service_store_sync", error);
        return {};
    }

    Result<void> remove(std::string const& name) override
    {
        // Done only when nothing of that name remains: a locked item is unlocked to be deleted, and
        // one that stays locked fails the call instead of being passed over.
        auto service = ServiceSession::open();
        if (!service)
            return service.error();
        GHashTablePtr attributes(attributes_of(name));
        Result<void> result;
        if (auto items = unlocked_search(service->get(), attributes.get(), SECRET_SEARCH_NONE, m_call_limit); !items) {
            result = items.error();
        } else {
            for (GList* item = items->get(); item && result; item = item->next) {
                GErrorPtr error;
                if (!secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, error.out()) || error)
                    result = failure("secret_item_delete_sync", error);
            }
        }
        if (result) {
            if (auto left = search(service->get(), attributes.get(), SECRET_SEARCH_NONE); !left)
                result = left.error();
            else if (*left)
                result = make_error("secret_item_delete_sync failed (0)");
        }
        return result;
    }

    Result<std::vector<std::string>> names_with_prefix(std::string const& prefix) override
    {
        // The Secret Service matches attributes only by equality, so the prefix is filtered here.
        // Names are readable on locked items that the keyring holds open in memory, so listing them
        // does not prompt; a keyring read from disk shows only hashes of them until it is unlocked,
        // and an item whose name is hidden is unlocked (or the call fails), never passed over.
        auto service = ServiceSession::open();
        if (!service)
            return service.error();
        GHashTablePtr attributes(
            secret_attributes_build(schema(), APPLICATION_ATTRIBUTE, application_value().c_str(), nullptr));
        auto items = search(service->get(), attributes.get(), SECRET_SEARCH_NONE);
        if (!items)
            return items.error();
        if (GListPtr hidden = hidden_names_of(items->get())) {
            auto unlocked = unlock(service->get(), hidden.get(), m_call_limit);
            hidden.reset();
            items->reset();
            if (!unlocked)
                return unlocked.error();
            items = search(service->get(), attributes.get(), SECRET_SEARCH_NONE);
            if (!items)
                return items.error();
            if (hidden_names_of(items->get()))
                return still_locked();
        }
        std::vector<std::string> names;
        for (GList* item = items->get(); item; item = item->next) {
            auto name = name_of(SECRET_ITEM(item->data));
            if (name && name->starts_with(prefix))
                names.push_back(std::move(*name));
        }
        return names;
    }

private:
    std::chrono::milliseconds m_call_limit;
};

}

namespace platform::linux {

std::shared_ptr<CredentialVault> secret_service_vault(std::chrono::milliseconds call_limit)
{
    return std::make_shared<SecretServiceVault>(call_limit);
}

}

std::shared_ptr<CredentialVault> make_credential_vault()
{
    static auto vault = platform::linux::secret_service_vault(platform::linux::SECRET_SERVICE_CALL_LIMIT);
    return vault;
}

}
