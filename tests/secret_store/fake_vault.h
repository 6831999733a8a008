#pragma once
// A credential vault in memory that records its calls and can fail any one of them.
//
// Where a system vault is chosen as the backing (see `set_fake_vault_backing`), the same tables run
// against it: `items` is then a mirror of the system vault's "Chimewell:" credentials. Whatever a
// test puts into or takes out of `items` is carried to the system vault before the next call, each
// call is answered by the system vault, and `items` is read back from it afterwards. A new
// FakeVault starts with the system vault's "Chimewell:" credentials removed.

#include "platform/credential_vault.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace chimewell::testing {

inline std::shared_ptr<CredentialVault>& fake_vault_backing()
{
    static std::shared_ptr<CredentialVault> backing;
    return backing;
}
inline void set_fake_vault_backing(std::shared_ptr<CredentialVault> backing)
{
    fake_vault_backing() = std::move(backing);
}

class FakeVault : public CredentialVault {
public:
    FakeVault()
        : m_backing(fake_vault_backing())
    {
        if (m_backing) {
            refresh();
            items.clear();
            sync();
        }
    }

    Result<std::optional<std::string>> read(std::string const& name) override
    {
        if (auto failed = call("read " + name))
            return *failed;
        if (m_backing)
            return m_backing->read(name);
        auto it = items.find(name);
        if (it == items.end())
            return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    Result<void> write(std::string const& name, std::string const& bytes) override
    {
        if (auto failed = call("write " + name))
            return *failed;
        if (m_backing)
            return after(m_backing->write(name, bytes));
        items[name] = bytes;
        return {};
    }
    Result<void> remove(std::string const& name) override
    {
        if (auto failed = call("remove " + name))
            return *failed;
        if (m_backing)
            return after(m_backing->remove(name));
        items.erase(name);
        return {};
    }
    Result<std::vector<std::string>> names_with_prefix(std::string const& prefix) override
    {
        if (auto failed = call("list " + prefix))
            return *failed;
        if (m_backing)
            return m_backing->names_with_prefix(prefix);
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
        if (m_backing)
            sync();
        calls.push_back(std::move(description));
        if (fail_call && *fail_call == calls.size() - 1)
            return make_error("vault call " + std::to_string(calls.size() - 1) + " failed (5)");
        return std::nullopt;
    }

    template<typename T>
    T after(T result)
    {
        refresh();
        return result;
    }

    // Carries the test's changes of `items` to the system vault.
    void sync()
    {
        for (auto const& [name, bytes] : m_synced) {
            if (!items.contains(name))
                (void)m_backing->remove(name);
        }
        for (auto const& [name, bytes] : items) {
            auto it = m_synced.find(name);
            if (it == m_synced.end() || it->second != bytes)
                (void)m_backing->write(name, bytes);
        }
        refresh();
    }

    // Reads the mirror back from the system vault.
    void refresh()
    {
        std::map<std::string, std::string> now;
        if (auto names = m_backing->names_with_prefix("Chimewell:"); names) {
            for (auto const& name : *names) {
                if (auto stored = m_backing->read(name); stored && stored->has_value())
                    now[name] = stored->value();
            }
        }
        items = now;
        m_synced = std::move(now);
    }

    std::shared_ptr<CredentialVault> m_backing;
    std::map<std::string, std::string> m_synced;
};

}
