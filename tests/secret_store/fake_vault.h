#pragma once
// A credential vault in memory that records its calls and can fail any one of them.

#include "platform/credential_vault.h"

#include <map>
#include <string>
#include <vector>

namespace chimewell::testing {

class FakeVault : public platform::CredentialVault {
public:
    Result<std::optional<std::string>> read(std::string const& name) override
    {
        if (auto failed = call("read " + name))
            return *failed;
        auto it = items.find(name);
        if (it == items.end())
            return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    Result<void> write(std::string const& name, std::string const& bytes) override
    {
        if (auto failed = call("write " + name))
            return *failed;
        items[name] = bytes;
        return {};
    }
    Result<void> remove(std::string const& name) override
    {
        if (auto failed = call("remove " + name))
            return *failed;
        items.erase(name);
        return {};
    }
    Result<std::vector<std::string>> names_with_prefix(std::string const& prefix) override
    {
        if (auto failed = call("list " + prefix))
            return *failed;
        std::vector<std::string> names;
        for (auto const& [name, bytes] : items) {
            if (name.starts_with(prefix))
                names.push_back(name);
        }
        return names;
    }

    std::map<std::string, std::string> items;
    std::vector<std::string> calls;
    // The index (among all calls) of the one call that fails, if any.
    std::optional<size_t> fail_call;

private:
    std::optional<Error> call(std::string description)
    {
        calls.push_back(std::move(description));
        if (fail_call && *fail_call == calls.size() - 1)
            return make_error("vault call " + std::to_string(calls.size() - 1) + " failed (5)");
        return std::nullopt;
    }
};

}
