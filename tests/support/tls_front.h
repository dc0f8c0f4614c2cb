// A TLS front for a plain loopback server: it takes TLS connections on a
// port of 127.0.0.1 of its own, and passes what each one carries to the
// server and back over a plain connection, so that tests and benchmarks
// meet the fake edge server over https. Its certificate names one host and
// is signed by a CA it makes for itself, which the clients are told to
// trust. Linux only: it uses OpenSSL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace brevlon::fake_edge {

// A CA made for one test run, and the certificates it signs.
class TestCa {
 public:
  // A CA that calls itself `name`.
  explicit TestCa(const std::string& name = "brevlon test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA's certificate in PEM form, for a bundle.
  std::string pem() const;

 private:
  friend class TlsFront;
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

class TlsFront {
 public:
  // Serves `backend_port` of 127.0.0.1 with a certificate for `host` (a name,
  // or an IP address such as "127.0.0.1") that `ca` signs.
  TlsFront(std::uint16_t backend_port, const TestCa& ca, const std::string& host);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  std::uint16_t port() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace brevlon::fake_edge
