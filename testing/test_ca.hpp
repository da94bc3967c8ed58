#pragma once
// A certificate authority made for one test: a CA and a server certificate signed by it,
// generated at run time into a temporary folder (no key is ever committed), for TLS fakes.

#include <filesystem>
#include <string>
#include <vector>

namespace orrery_testing {

// The PEM files of one generated authority.
struct TestCertificates {
  std::filesystem::path ca_file;    // the CA certificate, for the client's trust
  std::filesystem::path cert_file;  // the server certificate
  std::filesystem::path key_file;   // the server's private key
};

// Generates a CA and a server certificate valid for `names` (host names, or IPv4/IPv6 address
// texts) into `dir`, valid from an hour ago for a day. Throws std::runtime_error on failure.
[[nodiscard]] TestCertificates make_test_certificates(const std::filesystem::path& dir,
                                                      const std::vector<std::string>& names);

}  // namespace orrery_testing
