// Credential Manager (Wine's) as the secret store's vault. The secret store's own tables
// (tests/secret_store) run over it too: FakeVault forwards every call to the vault chosen here.

#include "platform/windows/windows_ports.h"
#include "secret_store/fake_vault.h"
#include "secret_store/secret_store.h"

#include <wincred.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace chimewell {
namespace {

using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

// Runs during static initialization, before any test, so every FakeVault in this program forwards
// to the Credential Manager vault. The comma operator turns that call into a true value that SetUp
// can check.
bool const backed_by_credential_manager
    = (testing::set_fake_vault_backing(platform::windows::credential_manager_vault()), true);

class SecretStoreCredentialManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backed_by_credential_manager); }
    // Declared before vault, so it is constructed first.
    testing::FakeVault cleared; // starts with no "Chimewell:" credential
    std::shared_ptr<CredentialVault> vault = platform::windows::credential_manager_vault();
};

TEST_F(SecretStoreCredentialManagerTest, StoresGenericCredentialsOfTheUserWithTheBytesAsGiven)
{
    // Seven bytes with a UTF-8 sequence, an embedded NUL and a control byte. The explicit length
    // keeps the NUL from ending the string, and the blob must come back byte for byte.
    std::string const bytes = std::string("caf\xC3\xA9\0\x01", 7);
    ASSERT_TRUE(vault->write("Chimewell:fields", bytes).ok());

    PCREDENTIALW credential = nullptr;
    // Reads back through the system API rather than the adapter, to check the stored type,
    // persistence and user name.
    ASSERT_TRUE(CredReadW(L"Chimewell:fields", CRED_TYPE_GENERIC, 0, &credential));
    EXPECT_EQ(credential->Type, DWORD(CRED_TYPE_GENERIC));
    EXPECT_EQ(credential->Persist, DWORD(CRED_PERSIST_LOCAL_MACHINE));
    EXPECT_EQ(std::wstring(credential->UserName), L"Chimewell");
    EXPECT_EQ(
        std::string(reinterpret_cast<char const*>(credential->CredentialBlob), credential->CredentialBlobSize), bytes);
    // The buffer that CredReadW allocated is released here.
    CredFree(credential);

    // An empty secret reads back as a present, empty value, which is distinct from a name that was
    // never written.
    ASSERT_TRUE(vault->write("Chimewell:empty", "").ok());
    auto empty = vault->read("Chimewell:empty");
    ASSERT_TRUE(empty.ok());
    ASSERT_TRUE(empty->has_value());
    EXPECT_EQ(empty->value(), "");
    EXPECT_FALSE(vault->read("Chimewell:never")->has_value());
}

TEST_F(SecretStoreCredentialManagerTest, EnumeratesByPrefixAndDeletes)
{
    // "Chimewell:k" and "Chimewell:kk#1.0" share leading characters with the prefix but don't
    // start with "Chimewell:k#", so only the two pieces match.
    for (auto const* name : { "Chimewell:k", "Chimewell:k#1.0", "Chimewell:k#1.1", "Chimewell:kk#1.0" })
        ASSERT_TRUE(vault->write(name, "x").ok());
    auto pieces = vault->names_with_prefix("Chimewell:k#");
    ASSERT_TRUE(pieces.ok());
    EXPECT_THAT(*pieces, UnorderedElementsAre("Chimewell:k#1.0", "Chimewell:k#1.1"));
    auto none = vault->names_with_prefix("Chimewell:nothing#");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());

    EXPECT_TRUE(vault->remove("Chimewell:k#1.0").ok());
    EXPECT_TRUE(vault->remove("Chimewell:k#1.0").ok()); // already gone counts as done
    EXPECT_FALSE(vault->read("Chimewell:k#1.0")->has_value());
}

TEST_F(SecretStoreCredentialManagerTest, FailuresNameTheCallAndItsCode)
{
    // A target name far beyond what the system accepts.
    auto refused = vault->write("Chimewell:" + std::string(40000, 'a'), "x");
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error_message(), MatchesRegex("CredWriteW failed \\(\\d+\\)"));
    EXPECT_NE(refused.error_message(), "CredWriteW failed (0)");

    // A SecretStore over this same vault stores and reads back a value.
    SecretStore store(*vault);
    ASSERT_TRUE(store.set("k", "value").ok());
    EXPECT_EQ(store.get("k")->value(), "value");
}

}
}
