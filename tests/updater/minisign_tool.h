#pragma once
// Keys and signatures made by Debian's `minisign` tool at test time, in a temporary folder that is
// removed afterwards; no private key is ever kept in the repository.

#include "support/temporary_folder.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace chimewell::testing {

enum class SignatureForm { Prehashed, Legacy };

class MinisignTool {
public:
    // Makes a key pair named `name` (name.pub, name.key) without a password.
    void make_key(std::string const& name)
    {
        run("minisign -G -f -W -p " + path(name + ".pub") + " -s " + path(name + ".key"));
    }

    // The public-key file's text.
    std::string public_key_file(std::string const& name) const { return read_text(m_folder.path() / (name + ".pub")); }

    // Signs `contents` with the named key; answers the .minisig file's text.
    std::string sign(std::string const& key, std::string const& contents, SignatureForm form,
        std::string const& trusted_comment = "timestamp:1765000000\tfile:chimewell")
    {
        auto file = m_folder.path() / "payload";
        write_text(file, contents);
        auto signature = m_folder.path() / "payload.minisig";
        run(std::string("minisign -S ") + (form == SignatureForm::Legacy ? "-l " : "") + "-s " + path(key + ".key")
            + " -m " + file.string() + " -x " + signature.string() + " -t '" + trusted_comment + "'");
        return read_text(signature);
    }

    std::filesystem::path const& folder() const { return m_folder.path(); }

private:
    std::string path(std::string const& name) const { return (m_folder.path() / name).string(); }

    static void run(std::string const& command)
    {
        int status = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
        ASSERT_EQ(status, 0) << command;
    }

    TemporaryFolder m_folder;
};

}
