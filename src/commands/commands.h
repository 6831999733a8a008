#pragma once
// The command router: every page command reaches the core through `invoke_handler`, which finds the
// command in the catalogue, reads its arguments in catalogue order and runs its body — synchronous
// commands inside the router on the calling (main) thread, the others on the runtime.

#include "desktop/app.h"
#include "lib/json.h"
#include "lib/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace chimewell {

enum class ArgType { Text, Boolean, Float64, Int64, UInt16, Any, Form };
// Sync: inside the router on the calling (main) thread. Async: on the runtime's workers, answers in
// any order. InOrder: off the calling thread on the blocking pool, one at a time in arrival order,
// for bodies that may wait on the system for as long as it takes (the keyring's unlock prompt).
enum class CommandMode { Sync, Async, InOrder };

struct ArgSpec {
    std::string_view key;
    ArgType type;
    bool optional { false }; // may be left out; `Args::has` tells
};

struct CommandSpec {
    std::string_view name;
    CommandMode mode;
    std::vector<ArgSpec> args;
};

// All commands of the program, in catalogue order.
std::span<CommandSpec const> command_catalogue();
CommandSpec const* find_command(std::string_view name);

using FormMap = std::map<std::string, std::string>;
using ArgValue = std::variant<std::string, bool, double, int64_t, uint16_t, Json, FormMap>;

// The arguments of one call, read and checked against the catalogue.
class Args {
public:
    void add(std::string_view key, ArgValue value) { m_values.emplace_back(std::string(key), std::move(value)); }

    std::string const& text(std::string_view key) const { return std::get<std::string>(find(key)); }
    bool boolean(std::string_view key) const { return std::get<bool>(find(key)); }
    double float64(std::string_view key) const { return std::get<double>(find(key)); }
    int64_t int64(std::string_view key) const { return std::get<int64_t>(find(key)); }
    uint16_t uint16(std::string_view key) const { return std::get<uint16_t>(find(key)); }
    Json const& any(std::string_view key) const { return std::get<Json>(find(key)); }
    FormMap const& form(std::string_view key) const { return std::get<FormMap>(find(key)); }
    bool has(std::string_view key) const;

private:
    ArgValue const& find(std::string_view key) const;
    std::vector<std::pair<std::string, ArgValue>> m_values;
};

// Answers one page call exactly once; later answers are ignored. A call that no body answered is
// rejected when its responder goes away, so a page never waits forever.
class Responder {
public:
    using Callback = std::function<void(bool ok, Json value)>;
    explicit Responder(Callback callback)
        : m_callback(std::move(callback))
    {
    }
    ~Responder();
    Responder(Responder const&) = delete;
    Responder& operator=(Responder const&) = delete;

    void resolve(Json value) { answer(true, std::move(value)); }
    void reject(Json value) { answer(false, std::move(value)); }
    bool answered() const { return m_answered.load(); }

private:
    void answer(bool ok, Json value);
    Callback m_callback;
    std::atomic<bool> m_answered { false };
};

struct Invocation {
    std::string command;
    Json args = Json::object();
    bool bytes_payload { false }; // the page sent raw bytes instead of a JSON object
    std::string window_label;
    std::shared_ptr<Responder> responder;
};

struct CommandCall {
    App const& app;
    std::string const& window_label;
    Args const& args;
};

using CommandBody = std::function<Result<Json>(CommandCall const&)>;

// Text of a command whose body is not part of this build.
inline constexpr std::string_view NOT_AVAILABLE = "not available in this build";

class CommandRouter {
public:
    explicit CommandRouter(App app)
        : m_app(std::move(app))
    {
    }

    // Installs the body of a catalogue command. Naming a command outside the catalogue is a
    // programming error and ends the process.
    void set_body(std::string_view name, CommandBody body);

    // True when the name is a catalogue command; the call is then answered now or later.
    // False for any other name: the shell rejects the call with "Command <name> not found".
    bool invoke_handler(Invocation invocation);

private:
    void run(CommandSpec const& spec, Invocation const& invocation) const;

    App m_app;
    std::unordered_map<std::string_view, CommandBody> m_bodies;
};

// Reads the arguments of `spec` from a call; the first that cannot be read gives the error text.
Result<Args> read_args(CommandSpec const& spec, Json const& args, bool bytes_payload);

}
