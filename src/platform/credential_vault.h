#pragma once
// Port: the user's credential vault, holding named binary secrets. The Linux adapter keeps one
// Secret Service item per credential name; nothing is written to disk by us.
// Failure texts name the call that failed and its code: "<call> failed (<code>)".

#include "lib/result.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace chimewell {

class CredentialVault {
public:
    virtual ~CredentialVault() = default;
    // The stored bytes, or nothing when no credential has that name.
    virtual Result<std::optional<std::string>> read(std::string const& name) = 0;
    // Creates the credential or replaces the one of the same name.
    virtual Result<void> write(std::string const& name, std::string const& bytes) = 0;
    // Removes the credential; a name that is not stored counts as done.
    virtual Result<void> remove(std::string const& name) = 0;
    // The names of the stored credentials that begin with `prefix`, in the vault's own order.
    virtual Result<std::vector<std::string>> names_with_prefix(std::string const& prefix) = 0;
};

// The signed-in user's vault.
std::shared_ptr<CredentialVault> make_credential_vault();

}
