#include "commands/commands.h"

#include "lib/verify.h"

#include <limits>

namespace chimewell {

namespace {

using enum ArgType;
constexpr auto S = CommandMode::Sync;
constexpr auto A = CommandMode::Async;
constexpr auto Q = CommandMode::InOrder;

std::vector<CommandSpec> const& catalogue()
{
    static std::vector<CommandSpec> const table {
        { "timer_schedule", S, { { "id", Text }, { "fireAt", Int64 } } },
        { "timer_cancel", S, { { "id", Text } } },
        { "timer_cancel_all", S, {} },
        { "set_wake_timers_enabled", S, { { "enabled", Boolean } } },
        { "wake_timer_status", S, {} },
        { "open_power_settings", S, {} },
        { "show_overlay", A, { { "payload", Any } } },
        { "prepare_overlay", A, { { "payload", Any }, { "fireAt", Int64 } } },
        { "close_overlay", A, { { "eventId", Text } } },
        { "overlay_payload", S, {} },
        { "resize_panel", S, { { "height", Float64 } } },
        { "set_panel_pinned", S, { { "pinned", Boolean }, { "reason", Text } } },
        { "hide_panel", S, {} },
        { "play_sound", S, { { "name", Text } } },
        { "stop_sound", S, {} },
        { "user_notification_state", S, {} },
        { "google_oauth_listen", S, { { "expectedState", Text } } },
        { "google_oauth_cancel", S, { { "port", UInt16 } } },
        { "microsoft_oauth_listen", S, { { "expectedState", Text } } },
        { "microsoft_oauth_cancel", S, { { "port", UInt16 } } },
        { "google_token_post", A, { { "path", Text }, { "form", Form } } },
        { "microsoft_token_post", A, { { "form", Form } } },
        { "secret_get", Q, { { "key", Text } } },
        { "secret_set", Q, { { "key", Text }, { "value", Text } } },
        { "secret_delete", Q, { { "key", Text } } },
        { "autostart_state", A, {} },
        { "autostart_set", A, { { "enabled", Boolean } } },
        { "update_check", A, {} },
        { "update_install", A, {} },
        { "system_info", S, {} },
    };
    return table;
}

std::string arg_prefix(std::string_view key, std::string_view command)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

// The JSON library's own description of a value that is not of the expected type.
template<typename T>
std::string type_mismatch(Json const& value)
{
    try {
        (void)value.get<T>();
    } catch (nlohmann::json::exception const& e) {
        return e.what();
    }
    return "unexpected value " + value.dump();
}

Result<ArgValue> read_value(ArgType type, Json const& value)
{
    switch (type) {
    case Text:
        if (!value.is_string())
            return make_error(type_mismatch<std::string>(value));
        return ArgValue(value.get<std::string>());
    case Boolean:
        if (!value.is_boolean())
            return make_error(type_mismatch<bool>(value));
        return ArgValue(value.get<bool>());
    case Float64:
        if (!value.is_number())
            return make_error(type_mismatch<double>(value));
        return ArgValue(value.get<double>());
    case Int64:
        if (value.is_number_float())
            return make_error("invalid type: floating point `" + value.dump() + "`, expected i64");
        if (value.is_number_unsigned()) {
            auto n = value.get<uint64_t>();
            if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return make_error("invalid value: integer `" + value.dump() + "`, expected i64");
            return ArgValue(static_cast<int64_t>(n));
        }
        if (value.is_number_integer())
            return ArgValue(value.get<int64_t>());
        return make_error(type_mismatch<int64_t>(value));
    case UInt16:
        if (value.is_number_float())
            return make_error("invalid type: floating point `" + value.dump() + "`, expected u16");
        if (value.is_number_integer()) {
            bool in_range = value.is_number_unsigned() ? value.get<uint64_t>() <= 65535
                                                       : value.get<int64_t>() >= 0 && value.get<int64_t>() <= 65535;
            if (!in_range)
                return make_error("invalid value: integer `" + value.dump() + "`, expected u16");
            return ArgValue(static_cast<uint16_t>(value.get<uint64_t>()));
        }
        return make_error(type_mismatch<uint16_t>(value));
    case Any:
        return ArgValue(value);
    case Form: {
        if (!value.is_object())
            return make_error(
                std::string("[json.exception.type_error.302] type must be object, but is ") + value.type_name());
        FormMap form;
        for (auto const& [name, field] : value.items()) {
            if (!field.is_string())
                return make_error("form value `" + name + "`: " + type_mismatch<std::string>(field));
            form[name] = field.get<std::string>();
        }
        return ArgValue(std::move(form));
    }
    }
    return make_error("unknown argument type");
}

// Exceptions stop here: a body that throws answers its own call with the error, on the main thread
// and on a worker alike.
Result<Json> run_body(CommandBody const& body, CommandCall const& call)
{
    try {
        return body(call);
    } catch (std::exception const& e) {
        return make_error(e.what());
    } catch (...) {
        return make_error("command failed");
    }
}

}

std::span<CommandSpec const> command_catalogue() { return catalogue(); }

CommandSpec const* find_command(std::string_view name)
{
    for (auto const& spec : catalogue()) {
        if (spec.name == name)
            return &spec;
    }
    return nullptr;
}

bool Args::has(std::string_view key) const
{
    for (auto const& value : m_values) {
        if (value.first == key)
            return true;
    }
    return false;
}

ArgValue const& Args::find(std::string_view key) const
{
    for (auto const& [name, value] : m_values) {
        if (name == key)
            return value;
    }
    // A body asking for an argument its catalogue entry does not list is a programming error.
    VERIFY_NOT_REACHED();
}

Responder::~Responder()
{
    if (!m_answered.load())
        answer(false, Json("command ended without an answer"));
}

void Responder::answer(bool ok, Json value)
{
    if (m_answered.exchange(true))
        return;
    if (m_callback)
        m_callback(ok, std::move(value));
}

Result<Args> read_args(CommandSpec const& spec, Json const& args, bool bytes_payload)
{
    Args out;
    for (auto const& arg : spec.args) {
        auto prefix = arg_prefix(arg.key, spec.name);
        if (bytes_payload) {
            return make_error(prefix + "command " + std::string(spec.name) + " expected a value for key "
                + std::string(arg.key) + " but the IPC call used a bytes payload");
        }
        auto it = args.is_object() ? args.find(arg.key) : args.end();
        if (arg.optional && args.is_object() && it == args.end())
            continue;
        if (!args.is_object() || it == args.end())
            return make_error(
                prefix + "command " + std::string(spec.name) + " missing required key " + std::string(arg.key));
        auto value = read_value(arg.type, *it);
        if (!value)
            return make_error(prefix + value.error_message());
        out.add(arg.key, std::move(value.value()));
    }
    return out;
}

void CommandRouter::set_body(std::string_view name, CommandBody body)
{
    auto const* spec = find_command(name);
    VERIFY(spec);
    m_bodies[spec->name] = std::move(body);
}

bool CommandRouter::invoke_handler(Invocation invocation)
{
    auto const* spec = find_command(invocation.command);
    if (!spec)
        return false;
    if (spec->mode == CommandMode::Sync) {
        run(*spec, invocation);
        return true;
    }
    // The router lives for the whole process (start-up keeps it), so the task may use it.
    auto task = [this, spec, invocation = std::move(invocation)]() { run(*spec, invocation); };
    if (spec->mode == CommandMode::InOrder)
        m_app.runtime().spawn_in_order(std::move(task));
    else
        m_app.runtime().spawn(std::move(task));
    return true;
}

void CommandRouter::run(CommandSpec const& spec, Invocation const& invocation) const
{
    auto args = read_args(spec, invocation.args, invocation.bytes_payload);
    if (!args) {
        invocation.responder->reject(Json(args.error_message()));
        return;
    }
    auto body = m_bodies.find(spec.name);
    if (body == m_bodies.end() || !body->second) {
        invocation.responder->reject(Json(std::string(NOT_AVAILABLE)));
        return;
    }
    CommandCall call { m_app, invocation.window_label, args.value() };
    auto result = run_body(body->second, call);
    if (result)
        invocation.responder->resolve(std::move(result.value()));
    else
        invocation.responder->reject(Json(result.error_message()));
}

}
