// A throw-away certificate authority and a server certificate for 127.0.0.1, made with the openssl
// command, for tests of clients that must verify https peers on loopback. `made` is false when
// openssl could not make them.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace orvel::testsupport {

struct TestAuthority {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("orvel-test-tls-" + std::to_string(::getpid()));
    bool made = false;
    TestAuthority() {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
        const std::string d = dir.string();
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        made = std::system(("openssl req -x509" + ec + "-keyout " + d + "/ca.key -out " + d +
                            "/ca.pem -subj /CN=OrvelTestCA -days 2 2>/dev/null")
                               .c_str()) == 0 &&
               std::system(("openssl req" + ec + "-keyout " + d + "/srv.key -out " + d +
                            "/srv.csr -subj /CN=127.0.0.1 2>/dev/null")
                               .c_str()) == 0 &&
               std::system(("openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
                            "/ca.key -CAcreateserial -out " + d + "/srv.pem -days 2 -extfile " + d +
                            "/ext.cnf 2>/dev/null")
                               .c_str()) == 0;
    }
    ~TestAuthority() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;
};

}  // namespace orvel::testsupport
