#pragma once
// Owned GLib handles for the Linux adapters and the GTK shell. Each kind of C handle we keep has one
// owning type here, and its release is written only here: a handle is let go when its owner goes,
// on every path out of a function, error paths included.

#include "lib/result.h"

#include <gio/gio.h>

#include <string>
#include <utility>

namespace chimewell {

// Holds one reference (or one allocation) of a C handle and gives it back with `Release` when it
// goes. `out()` serves the calls that hand a new handle back through a pointer argument.
template<typename T, void (*Release)(T*)>
class GHandle {
public:
    GHandle() = default;
    explicit GHandle(T* adopted)
        : m_handle(adopted)
    {
    }
    GHandle(GHandle&& other) noexcept
        : m_handle(other.release())
    {
    }
    GHandle& operator=(GHandle&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    GHandle(GHandle const&) = delete;
    GHandle& operator=(GHandle const&) = delete;
    ~GHandle() { reset(); }

    T* get() const { return m_handle; }
    T* operator->() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

    // Hands the handle over to a callee that takes ownership.
    [[nodiscard]] T* release() { return std::exchange(m_handle, nullptr); }

    void reset(T* adopted = nullptr)
    {
        if (auto* old = std::exchange(m_handle, adopted))
            Release(old);
    }

    // For an out-argument (`GError**`, `GVariant**`): what was held goes first.
    T** out()
    {
        reset();
        return &m_handle;
    }

private:
    T* m_handle { nullptr };
};

namespace glib_release {

template<typename T>
void object(T* handle)
{
    g_object_unref(handle);
}
inline void variant(GVariant* handle) { g_variant_unref(handle); }
inline void variant_iter(GVariantIter* handle) { g_variant_iter_free(handle); }
inline void error(GError* handle) { g_error_free(handle); }
inline void chars(gchar* handle) { g_free(handle); }
inline void bytes(GBytes* handle) { g_bytes_unref(handle); }
inline void hash_table(GHashTable* handle) { g_hash_table_unref(handle); }
inline void settings_schema(GSettingsSchema* handle) { g_settings_schema_unref(handle); }
inline void list(GList* handle) { g_list_free(handle); }
inline void object_list(GList* handle) { g_list_free_full(handle, g_object_unref); }

}

template<typename T>
using GObjectPtr = GHandle<T, glib_release::object<T>>;
using GVariantPtr = GHandle<GVariant, glib_release::variant>;
using GVariantIterPtr = GHandle<GVariantIter, glib_release::variant_iter>;
using GErrorPtr = GHandle<GError, glib_release::error>;
using GCharPtr = GHandle<gchar, glib_release::chars>;
using GBytesPtr = GHandle<GBytes, glib_release::bytes>;
using GHashTablePtr = GHandle<GHashTable, glib_release::hash_table>;
using GSettingsSchemaPtr = GHandle<GSettingsSchema, glib_release::settings_schema>;
// A list that owns its cells only; the items belong to someone else.
using GListPtr = GHandle<GList, glib_release::list>;
// A list that owns its cells and one reference to each item.
using GObjectListPtr = GHandle<GList, glib_release::object_list>;

// A new owner of an object someone else also holds: takes a reference of its own.
template<typename T>
GObjectPtr<T> share_object(T* object)
{
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// The message of a call's error, or `fallback` when the call gave none.
inline std::string error_text(GErrorPtr const& error, char const* fallback)
{
    return error ? std::string(error->message) : std::string(fallback);
}

// One method call. `args` is a floating GVariant (or null) that the call consumes whether it is made
// or not.
struct DbusCall {
    char const* name;
    char const* path;
    char const* interface;
    char const* method;
    GVariant* args = nullptr;
    GVariantType const* reply_type = nullptr;
    GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE;
    int timeout_ms = -1;
};

// The reply on `bus`, or the call's error message ("unknown error" when D-Bus gives none).
inline Result<GVariantPtr> dbus_call(GDBusConnection* bus, DbusCall const& call)
{
    GErrorPtr error;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, call.name, call.path, call.interface, call.method, call.args,
        call.reply_type, call.flags, call.timeout_ms, nullptr, error.out()));
    if (!reply)
        return make_error(error_text(error, "unknown error"));
    return reply;
}

// The same call on the shared connection to a bus of that type, which is held only for the call.
inline Result<GVariantPtr> dbus_call(GBusType bus_type, DbusCall const& call)
{
    GErrorPtr error;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(bus_type, nullptr, error.out()));
    if (!bus) {
        GVariantPtr unused(call.args ? g_variant_ref_sink(call.args) : nullptr);
        return make_error(error_text(error, "no connection to the bus"));
    }
    return dbus_call(bus.get(), call);
}

}
