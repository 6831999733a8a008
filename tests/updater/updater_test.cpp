#include "support/fake_shell.h"
#include "support/log_capture.h"
#include "updater/http_fetch.h"
#include "updater/minisign_tool.h"
#include "updater/release_server.h"
#include "updater/updater.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

namespace chimewell {
namespace {

using testing::MinisignTool;
using testing::ReleaseServer;
using testing::SignatureForm;

std::string encode_base64(std::string const& bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

ino_t inode_of(std::filesystem::path const& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

constexpr char const* MANIFEST_PATH = "/linux/latest.json";
constexpr char const* PACKAGE_PATH = "/packages/chimewell-0.2.0";

// A test build at 0.1.1 with its update facility pointed at a release host on 127.0.0.1 and its
// installer at a program file in a temporary folder.
class UpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tool = new MinisignTool();
        tool->make_key("release");
        tool->make_key("stranger");
    }
    static void TearDownTestSuite()
    {
        delete tool;
        tool = nullptr;
    }

    void SetUp() override
    {
        program = folder.path() / "chimewell";
        testing::write_text(program, OLD_PROGRAM);
        ::chmod(program.c_str(), 0755);
        fake.app.manage(std::make_shared<PendingUpdate>());
        register_facility(server.url(MANIFEST_PATH), true);
    }

    void register_facility(std::string endpoint, bool allow_plain_http)
    {
        UpdaterSettings settings { std::move(endpoint), signing_key(), "0.1.1", allow_plain_http };
        fake.app.manage(std::make_shared<UpdateFacility>(settings, make_installer(program)));
    }

    static std::string signing_key() { return encode_base64(tool->public_key_file("release")); }

    // A signature as the release step makes it: prehashed, naming the release and the platform.
    static std::string release_signature(std::string const& version, std::string const& contents = NEW_PROGRAM,
        std::string const& signer = "release", std::string const& platform = "linux-x86_64",
        SignatureForm form = SignatureForm::Prehashed)
    {
        return encode_base64(tool->sign(signer, contents, form, "chimewell " + version + " " + platform));
    }

    // Publishes a release: the manifest, and the package with its signature.
    void publish(std::string const& version, Json notes = nullptr)
    {
        Json manifest { { "version", version }, { "notes", notes }, { "pub_date", "2026-12-01T10:00:00Z" },
            { "platforms",
                { { "linux-x86_64",
                    { { "url", server.url(PACKAGE_PATH) }, { "signature", release_signature(version) } } } } } };
        server.set(MANIFEST_PATH, { 200, manifest.dump() });
        server.set(PACKAGE_PATH, { 200, NEW_PROGRAM });
    }

    Result<Json> check() { return update_check(fake.app, signing_key()); }

    std::optional<UpdateRecord> pending() { return fake.app.state<PendingUpdate>().copy(); }

    std::string run_program() const
    {
        std::string output;
        if (FILE* pipe = ::popen(program.c_str(), "r")) {
            char buffer[256];
            while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
                output.append(buffer, n);
            ::pclose(pipe);
        }
        return output;
    }

    static inline MinisignTool* tool = nullptr;
    static inline std::string const OLD_PROGRAM = "#!/bin/sh\necho 0.1.1\n";
    // A real program for this machine, as only such a package may replace the program.
    static inline std::string const NEW_PROGRAM = testing::read_text(CHIMEWELL_TEST_RELEASE_PROGRAM);

    testing::TemporaryFolder folder;
    std::filesystem::path program;
    ReleaseServer server;
    testing::FakeApp fake;
    testing::LogCapture log;
};

TEST_F(UpdaterTest, ManifestVersionsAndFaults)
{
    struct Case {
        char const* name;
        std::string manifest;
        std::string want; // the answer, or the error text
        bool ok;
    };
    auto entry = [&](std::string const& version, std::string signature = "") {
        return Json { { "version", version }, { "notes", "Fixes" },
            { "platforms",
                { { "linux-x86_64",
                    { { "url", server.url(PACKAGE_PATH) },
                        { "signature", signature.empty() ? release_signature(version) : signature } } } } } };
    };
    auto without_platform = entry("0.2.0");
    without_platform["platforms"].erase("linux-x86_64");
    without_platform["platforms"]["windows-x86_64"] = { { "url", "https://example.invalid/x" }, { "signature", "x" } };
    auto bad_signature_field = entry("0.2.0");
    bad_signature_field["platforms"]["linux-x86_64"]["signature"] = "bm90IGEgc2lnbmF0dXJl";

    Case const cases[] {
        { "newer", entry("0.2.0").dump(), R"({"status":"available","version":"0.2.0","notes":"Fixes"})", true },
        { "equal", entry("0.1.1").dump(), R"({"status":"upToDate"})", true },
        { "older", entry("0.1.0").dump(), R"({"status":"upToDate"})", true },
        { "pre-release of the running version", entry("0.1.1-rc.1").dump(), R"({"status":"upToDate"})", true },
        // Nothing newer to install: how the release was signed is not looked at.
        { "the running version with a legacy signature",
            entry("0.1.1", release_signature("0.1.1", NEW_PROGRAM, "release", "linux-x86_64", SignatureForm::Legacy))
                .dump(),
            R"({"status":"upToDate"})", true },
        { "older, signed without naming a release",
            entry("0.1.0", encode_base64(tool->sign("release", NEW_PROGRAM, SignatureForm::Prehashed))).dump(),
            R"({"status":"upToDate"})", true },
        { "older, with an unreadable signature", entry("0.1.0", "bm90IGEgc2lnbmF0dXJl").dump(),
            R"({"status":"upToDate"})", true },
        { "malformed", R"({"version": "0.2.0", "platforms": )", "the release manifest is not JSON", false },
        { "nested past the bound",
            R"({"version": "0.2.0", "notes": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
            "the release manifest is nested deeper than 64 levels", false },
        { "not an object", R"(["0.2.0"])", "the release manifest is not a JSON object", false },
        { "missing platform", without_platform.dump(), "the release manifest has no package for linux-x86_64", false },
        { "bad version", entry("latest").dump(),
            "the release manifest's version is unusable: invalid version \"latest\"", false },
        { "unreadable signature", bad_signature_field.dump(),
            "the release manifest's signature is unusable: invalid minisign signature", false },
        // The signed trusted comment binds the package to one release for one platform.
        { "signed as another version", entry("0.2.0", release_signature("0.3.0")).dump(),
            R"(the signature names the release "chimewell 0.3.0 linux-x86_64", not "chimewell 0.2.0 linux-x86_64")",
            false },
        { "signed for another platform",
            entry("0.2.0", release_signature("0.2.0", NEW_PROGRAM, "release", "windows-x86_64")).dump(),
            R"(the signature names the release "chimewell 0.2.0 windows-x86_64", not "chimewell 0.2.0 linux-x86_64")",
            false },
        { "signed without naming a release",
            entry("0.2.0", encode_base64(tool->sign("release", NEW_PROGRAM, SignatureForm::Prehashed))).dump(),
            "the signature names the release \"timestamp:1765000000\tfile:chimewell\", not \"chimewell 0.2.0 "
            "linux-x86_64\"",
            false },
        { "signed by another key", entry("0.2.0", release_signature("0.2.0", NEW_PROGRAM, "stranger")).dump(),
            "the package was signed with another key", false },
        { "legacy signature",
            entry("0.2.0", release_signature("0.2.0", NEW_PROGRAM, "release", "linux-x86_64", SignatureForm::Legacy))
                .dump(),
            "the package's signature is not prehashed", false },
        { "oversized", std::string(MAX_MANIFEST_BYTES + 1, ' '),
            "the response from " + server.url(MANIFEST_PATH) + " is larger than 1048576 bytes", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a known pending update, to see what the outcome does to it.
        fake.app.state<PendingUpdate>().replace(UpdateRecord { "0.1.5", std::nullopt, std::nullopt, "u", "s" });
        server.set(MANIFEST_PATH, { 200, c.manifest });
        auto answer = check();
        ASSERT_EQ(answer.ok(), c.ok) << (answer ? answer->dump() : answer.error_message());
        if (c.ok) {
            EXPECT_EQ(answer->dump(), c.want);
            EXPECT_EQ(pending().has_value(), c.want.find("available") != std::string::npos);
        } else {
            EXPECT_EQ(answer.error_message(), c.want);
            ASSERT_TRUE(pending().has_value());
            EXPECT_EQ(pending()->version, "0.1.5"); // a failed check leaves it alone
        }
    }
}

TEST_F(UpdaterTest, NoKeyMeansUnavailableAndNoRequest)
{
    for (char const* key : { "", "   ", " \t\r\n " }) {
        auto answer = update_check(fake.app, key);
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(answer->dump(), R"({"status":"unavailable"})");
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(pending().has_value());
    EXPECT_TRUE(log.out().empty());
}

TEST_F(UpdaterTest, NewerVersionWithoutNotesIsAnnouncedOnce)
{
    publish("0.2.0");
    auto answer = check();
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    EXPECT_EQ(answer->dump(), R"({"status":"available","version":"0.2.0","notes":null})");
    EXPECT_EQ(log.out(), std::vector<std::string> { "⬆️ Update available: 0.2.0" });
    ASSERT_TRUE(pending().has_value());
    EXPECT_EQ(pending()->version, "0.2.0");
    EXPECT_EQ(pending()->pub_date, "2026-12-01T10:00:00Z");
}

TEST_F(UpdaterTest, CheckFindingNothingClearsAnEarlierFind)
{
    publish("0.2.0");
    ASSERT_TRUE(check().ok());
    publish("0.1.1");
    auto answer = check();
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->dump(), R"({"status":"upToDate"})");
    auto install = update_install(fake.app);
    ASSERT_FALSE(install.ok());
    EXPECT_EQ(install.error_message(), "No update to install. Check for updates first.");
    EXPECT_EQ(testing::read_text(program), OLD_PROGRAM);
}

TEST_F(UpdaterTest, InstallBeforeAnyCheck)
{
    auto install = update_install(fake.app);
    ASSERT_FALSE(install.ok());
    EXPECT_EQ(install.error_message(), "No update to install. Check for updates first.");
    EXPECT_TRUE(log.out().empty());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fake.shell->m_restarted);
}

TEST_F(UpdaterTest, InstallReplacesTheProgramAndRestarts)
{
    publish("0.2.0", "Faster sync");
    ASSERT_TRUE(check().ok());
    auto before = inode_of(program);

    auto install = update_install(fake.app);
    ASSERT_TRUE(install.ok()) << install.error_message();
    EXPECT_EQ(testing::read_text(program), NEW_PROGRAM);
    EXPECT_NE(inode_of(program), before); // renamed into place, not rewritten
    EXPECT_TRUE(std::filesystem::status(program).permissions() == std::filesystem::perms(0755));
    EXPECT_TRUE(fake.shell->m_restarted);
    EXPECT_EQ(log.out().back(), "⬇️ Installing update 0.2.0");
    // Started again from its path, the program is the new version.
    EXPECT_EQ(run_program(), "0.2.0\n");
    // Nothing but the program is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST_F(UpdaterTest, FailedCheckKeepsTheUpdateFoundBefore)
{
    publish("0.2.0");
    ASSERT_TRUE(check().ok());

    server.set(MANIFEST_PATH, { 503, "busy" });
    auto failed = check();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error_message(), "Release manifest request failed with status: 503");

    // No network at all: nothing listens on the address any more.
    std::string unreachable;
    {
        ReleaseServer gone;
        unreachable = gone.url(MANIFEST_PATH);
    }
    register_facility(unreachable, true);
    EXPECT_FALSE(check().ok());
    register_facility(server.url(MANIFEST_PATH), true);

    ASSERT_TRUE(pending().has_value());
    auto install = update_install(fake.app);
    ASSERT_TRUE(install.ok()) << install.error_message();
    EXPECT_EQ(testing::read_text(program), NEW_PROGRAM);
}

// The install defends itself whatever the pending update says: each case is put in place as if a
// check had found it, and none may touch the program.
TEST_F(UpdaterTest, OnlyASignedProgramForThisMachineAndANewerVersionIsInstalled)
{
    auto elf_with = [](size_t offset, char byte) {
        std::string patched = NEW_PROGRAM;
        patched[offset] = byte;
        return patched;
    };
    std::string const text_file = "#!/bin/sh\necho 9.9.9\n";
    std::string const for_arm = elf_with(18, char(183)); // e_machine: AArch64
    std::string const relocatable = elf_with(16, 1); // e_type: an object file, not a program

    struct Case {
        char const* name;
        std::string version;
        std::string signature;
        ReleaseServer::Response package;
        std::string want;
    };
    Case const cases[] {
        { "signed by another key", "0.2.0", release_signature("0.2.0", NEW_PROGRAM, "stranger"), { 200, NEW_PROGRAM },
            "the package was signed with another key" },
        { "package changed after signing", "0.2.0", release_signature("0.2.0"), { 200, NEW_PROGRAM + "tampered" },
            "the package's signature does not verify" },
        { "download answered 404", "0.2.0", release_signature("0.2.0"), { 404, "gone" },
            "Download request failed with status: 404" },
        { "signed file that is no program", "9.9.9", release_signature("9.9.9", text_file), { 200, text_file },
            "the package is not a program for this machine: it has no ELF header" },
        { "program for another machine", "0.2.0", release_signature("0.2.0", for_arm), { 200, for_arm },
            "the package is not a program for this machine: it is built for machine type 183, not 62" },
        { "object file", "0.2.0", release_signature("0.2.0", relocatable), { 200, relocatable },
            "the package is not a program for this machine: it is not an executable ELF file" },
        { "older signed release", "0.1.0", release_signature("0.1.0"), { 200, NEW_PROGRAM },
            "version 0.1.0 is not newer than the running 0.1.1" },
        { "the running version", "0.1.1", release_signature("0.1.1"), { 200, NEW_PROGRAM },
            "version 0.1.1 is not newer than the running 0.1.1" },
        { "signed as another release", "0.2.0", release_signature("0.1.0"), { 200, NEW_PROGRAM },
            R"(the signature names the release "chimewell 0.1.0 linux-x86_64", not "chimewell 0.2.0 linux-x86_64")" },
        { "legacy signature", "0.2.0",
            release_signature("0.2.0", NEW_PROGRAM, "release", "linux-x86_64", SignatureForm::Legacy),
            { 200, NEW_PROGRAM }, "the package's signature is not prehashed" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        server.set(PACKAGE_PATH, c.package);
        fake.app.state<PendingUpdate>().replace(
            UpdateRecord { c.version, std::nullopt, std::nullopt, server.url(PACKAGE_PATH), c.signature });
        auto before = inode_of(program);
        auto install = update_install(fake.app);
        ASSERT_FALSE(install.ok());
        EXPECT_EQ(install.error_message(), c.want);
        EXPECT_EQ(testing::read_text(program), OLD_PROGRAM);
        EXPECT_EQ(inode_of(program), before);
        EXPECT_FALSE(fake.shell->m_restarted);
        EXPECT_TRUE(pending().has_value()); // the page may try again
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    }
}

size_t peak_resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stoul(line.substr(6));
    return 0;
}

// The package goes to disk as it arrives: an answer far larger than memory would allow is refused
// at the size cap without the process ever holding it.
TEST_F(UpdaterTest, DownloadStreamsToDiskAndStopsAtTheCap)
{
    size_t const cap = size_t(64) << 20;
    UpdaterSettings settings { server.url(MANIFEST_PATH), signing_key(), "0.1.1", true, cap };
    fake.app.manage(std::make_shared<UpdateFacility>(settings, make_installer(program)));
    server.set(PACKAGE_PATH, { 200, NEW_PROGRAM, cap });
    fake.app.state<PendingUpdate>().replace(
        UpdateRecord { "0.2.0", std::nullopt, std::nullopt, server.url(PACKAGE_PATH), release_signature("0.2.0") });

    // Resets the peak so that what this download holds can be read afterwards.
    std::ofstream("/proc/self/clear_refs") << "5";
    size_t const peak_before = peak_resident_kib();
    auto install = update_install(fake.app);
    size_t const peak_after = peak_resident_kib();

    ASSERT_FALSE(install.ok());
    EXPECT_EQ(install.error_message(),
        "the response from " + server.url(PACKAGE_PATH) + " is larger than " + std::to_string(cap) + " bytes");
    EXPECT_LT(peak_after - peak_before, cap / 1024 / 4) << "KiB held while downloading";
    EXPECT_EQ(testing::read_text(program), OLD_PROGRAM);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    // Under the cap the same streamed download installs.
    server.set(PACKAGE_PATH, { 200, NEW_PROGRAM });
    ASSERT_TRUE(update_install(fake.app).ok());
    EXPECT_EQ(testing::read_text(program), NEW_PROGRAM);
}

TEST_F(UpdaterTest, ReleaseBuildsFetchOverHttpsOnly)
{
    register_facility(server.url(MANIFEST_PATH), false);
    auto answer = check();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_message(),
        "refusing to fetch " + server.url(MANIFEST_PATH) + ": updates are fetched over https only");
    EXPECT_TRUE(server.requests().empty());

    struct Case {
        char const* url;
        bool plain_http_allowed;
        bool ok;
    };
    Case const cases[] {
        { "https://releases.example/linux/latest.json", false, true },
        { "HTTPS://releases.example/linux/latest.json", false, true },
        { "http://releases.example/linux/latest.json", false, false },
        { "http://127.0.0.1:8080/latest.json", true, true },
        { "file:///etc/passwd", true, false },
        { "ftp://releases.example/x", true, false },
        { "https:relative", false, false },
        { "", false, false },
    };
    for (auto const& c : cases) {
        FetchOptions options { std::chrono::seconds(1), 1, c.plain_http_allowed };
        EXPECT_EQ(check_fetch_address(c.url, options).ok(), c.ok) << c.url;
    }
}

TEST_F(UpdaterTest, UnusableSettingsFailTheCheck)
{
    struct Case {
        UpdaterSettings settings;
        std::string want;
    };
    Case const cases[] {
        { { server.url(MANIFEST_PATH), "not a key", "0.1.1", true },
            "the update-signing key is unusable: invalid minisign public key" },
        { { "", signing_key(), "0.1.1", true }, "no release manifest address is configured" },
    };
    for (auto const& c : cases) {
        fake.app.manage(std::make_shared<UpdateFacility>(c.settings, make_installer(program)));
        auto answer = check();
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error_message(), c.want);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdaterTest, CommandsThroughTheRouter)
{
    // The router's bodies use the built-in key. A test build carries one made for its build folder,
    // so its check reaches the registered facility; a build without a key answers "unavailable"
    // and asks nothing.
    publish("0.2.0");
    CommandRouter router(fake.app);
    register_updater_commands(router);
    auto route = [&router](std::string const& command) {
        std::promise<std::pair<bool, Json>> answered;
        auto responder = std::make_shared<Responder>([&answered](bool ok, Json value) {
            answered.set_value({ ok, std::move(value) });
        });
        EXPECT_TRUE(router.invoke_handler({ command, Json::object(), false, "panel", responder }));
        responder.reset();
        auto future = answered.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    };

    auto [ok, value] = route("update_check");
    EXPECT_TRUE(ok);
    if (!update_facility_enabled()) {
        EXPECT_EQ(value.dump(), R"({"status":"unavailable"})");
        EXPECT_TRUE(server.requests().empty());
        return;
    }
    EXPECT_EQ(value.dump(), R"({"status":"available","version":"0.2.0","notes":null})");
    auto [installed, answer] = route("update_install");
    EXPECT_TRUE(installed) << answer.dump();
    EXPECT_EQ(testing::read_text(program), NEW_PROGRAM);
    EXPECT_TRUE(fake.shell->m_restarted);
}

}
}
