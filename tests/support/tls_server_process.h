#pragma once
// A loopback server started as a child process over HTTPS, with a certificate made for this test run
// only. The child reads nothing but waits for its standard input to close; its first line of output
// is whatever it announces (an origin, a port). Destruction closes that input, waits briefly and
// then kills the child, and removes the certificate.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace chimewell::testing {

class TlsServerProcess {
public:
    // `command` is the program and its arguments; "{cert}" and "{key}" in them are replaced by the
    // paths of the certificate and its private key.
    explicit TlsServerProcess(std::vector<std::string> command)
    {
        char pattern[] = "/tmp/chimewell-tls.XXXXXX";
        m_dir = ::mkdtemp(pattern);
        ca_file = m_dir + "/cert.pem";
        std::string key_file = m_dir + "/key.pem";
        auto make_cert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
                         "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout "
            + key_file + " -out " + ca_file + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(make_cert.c_str()), 0);
        for (auto& word : command) {
            if (word == "{cert}")
                word = ca_file;
            else if (word == "{key}")
                word = key_file;
        }

        int to_child[2], from_child[2];
        EXPECT_EQ(::pipe(to_child), 0);
        EXPECT_EQ(::pipe(from_child), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            ::close(to_child[1]);
            ::close(from_child[0]);
            std::vector<char*> argv;
            for (auto& word : command)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_stdin = to_child[1];
        char c;
        while (::read(from_child[0], &c, 1) == 1 && c != '\n')
            first_line.push_back(c);
        ::close(from_child[0]);
    }

    ~TlsServerProcess()
    {
        ::close(m_stdin);
        int status = 0;
        for (int i = 0; i < 300 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::waitpid(m_pid, &status, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        std::filesystem::remove_all(m_dir);
    }

    TlsServerProcess(TlsServerProcess const&) = delete;
    TlsServerProcess& operator=(TlsServerProcess const&) = delete;

    std::string first_line;
    std::string ca_file;

private:
    std::string m_dir;
    pid_t m_pid { -1 };
    int m_stdin { -1 };
};

// Points the core's token posts at a loopback fake that trusts `ca_file`, with no proxy in the way
// (test builds only read these variables).
inline void point_token_posts_at(std::string const& origin, std::string const& ca_file)
{
    for (char const* name : { "ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy" })
        ::unsetenv(name);
    ::setenv("CHIMEWELL_TEST_CA_FILE", ca_file.c_str(), 1);
    ::setenv("CHIMEWELL_TEST_GOOGLE_OAUTH_ORIGIN", origin.c_str(), 1);
    ::setenv("CHIMEWELL_TEST_MICROSOFT_TOKEN_ENDPOINT", (origin + "/common/oauth2/v2.0/token").c_str(), 1);
}

}
