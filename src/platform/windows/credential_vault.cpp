// Credential Manager as the credential vault: one generic credential of the signed-in user per
// name, its blob holding the bytes as given. Failure texts name the call and the thread's last-error
// value taken right after it, as "<call> failed (<code>)".
#include "platform/credential_vault.h"

#include "lib/product.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_ports.h"

#include <wincred.h>

namespace chimewell {

namespace {

using platform::windows::to_utf8;
using platform::windows::to_wide;

Error call_failed(char const* call, DWORD code)
{
    return make_error(std::string(call) + " failed (" + std::to_string(code) + ")");
}

class CredentialManagerVault final : public CredentialVault {
public:
    Result<std::optional<std::string>> read(std::string const& name) override
    {
        auto const target = to_wide(name);
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            DWORD const code = GetLastError();
            if (code == ERROR_NOT_FOUND)
                return std::optional<std::string>();
            return call_failed("CredReadW", code);
        }
        std::string bytes;
        if (credential->CredentialBlob && credential->CredentialBlobSize > 0)
            bytes.assign(reinterpret_cast<char const*>(credential->CredentialBlob), credential->CredentialBlobSize);
        CredFree(credential);
        return std::optional<std::string>(std::move(bytes));
    }

    Result<void> write(std::string const& name, std::string const& bytes) override
    {
        auto target = to_wide(name);
        std::wstring user_name = to_wide(PRODUCT_NAME);
        CREDENTIALW credential {};
        credential.Flags = 0;
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.Comment = nullptr;
        credential.LastWritten = FILETIME {};
        credential.CredentialBlobSize = DWORD(bytes.size());
        credential.CredentialBlob = bytes.empty() ? nullptr : reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()));
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        credential.AttributeCount = 0;
        credential.Attributes = nullptr;
        credential.TargetAlias = nullptr;
        credential.UserName = user_name.data();
        if (!CredWriteW(&credential, 0))
            return call_failed("CredWriteW", GetLastError());
        return {};
    }

    Result<void> remove(std::string const& name) override
    {
        auto const target = to_wide(name);
        if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
            DWORD const code = GetLastError();
            if (code != ERROR_NOT_FOUND)
                return call_failed("CredDeleteW", code);
        }
        return {};
    }

    Result<std::vector<std::string>> names_with_prefix(std::string const& prefix) override
    {
        auto const filter = to_wide(prefix) + L"*";
        DWORD count = 0;
        PCREDENTIALW* credentials = nullptr;
        if (!CredEnumerateW(filter.c_str(), 0, &count, &credentials)) {
            DWORD const code = GetLastError();
            if (code == ERROR_NOT_FOUND)
                return std::vector<std::string>();
            return call_failed("CredEnumerateW", code);
        }
        std::vector<std::string> names;
        for (DWORD i = 0; i < count; ++i) {
            if (credentials[i] && credentials[i]->TargetName)
                names.push_back(to_utf8(credentials[i]->TargetName));
        }
        // The array goes back to the system before the caller deletes anything.
        CredFree(credentials);
        return names;
    }
};

}

std::shared_ptr<CredentialVault> make_credential_vault() { return std::make_shared<CredentialManagerVault>(); }

namespace platform::windows {
std::shared_ptr<CredentialVault> credential_manager_vault() { return make_credential_vault(); }
}

}
