/*
 * Makes a throwaway CA and a server certificate with OpenSSL, then runs a TLS front on loopback.
 * An acceptor thread takes each client and starts a detached relay thread for it. The relay thread
 * completes the TLS handshake, opens a plain connection to the backend port, and copies bytes both
 * ways. State is held by shared_ptr in the TlsFront, the acceptor and every relay, so the SSL_CTX
 * lives until the last of them lets go. Each TlsFront takes the next serial number from its
 * TestCa.
 */
#include "support/tls_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "support/loopback_socket.h"

namespace brevlon::fake_edge {

namespace {

// Prints OpenSSL's error queue to stderr before throwing, so the library's own reason is not lost.
[[noreturn]] void fail(const char* what) {
  ERR_print_errors_fp(stderr);
  throw std::runtime_error(std::string("TLS front: ") + what);
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) fail("no key");
  return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  // X509_add_ext stores a copy of the extension, so the one built here is freed after it is added.
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension || !X509_add_ext(certificate, extension, -1)) fail("no extension");
  X509_EXTENSION_free(extension);
}

// A certificate for `key`, named `common_name`, issued by
// `issuer` (none: itself, for a CA's own), valid from an hour ago for a
// day; signed once its extensions are in.
X509* new_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, long serial) {
  X509* certificate = X509_new();
  // Version numbers count from zero, so 2 means X.509 v3, the version that carries extensions.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  // A self-signed certificate names itself as its issuer.
  X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
  return certificate;
}

void sign(X509* certificate, EVP_PKEY* key) {
  if (!X509_sign(certificate, key, EVP_sha256())) fail("cannot sign");
}

bool is_ip_address(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

// The CA certificate takes serial 1, so issued certificates start at 2.
struct TestCa::Keys {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  long next_serial = 2;
};

TestCa::TestCa(const std::string& name) : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  keys_->certificate = new_certificate(keys_->key, name, nullptr, 1);
  add_extension(keys_->certificate, keys_->certificate, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(keys_->certificate, keys_->certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Signing comes last because the signature covers the extensions added above.
  sign(keys_->certificate, keys_->key);
}

TestCa::~TestCa() {
  X509_free(keys_->certificate);
  EVP_PKEY_free(keys_->key);
}

std::string TestCa::pem() const {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, keys_->certificate);
  char* data = nullptr;
  // The text is copied out while the BIO still owns the buffer that BIO_free then releases.
  const long size = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(out);
  return text;
}

struct TlsFront::State {
  SSL_CTX* context = nullptr;
  std::uint16_t backend_port = 0;
  loopback::Socket listener = loopback::no_socket;
  std::uint16_t port = 0;
  std::thread acceptor;

  ~State() { SSL_CTX_free(context); }

  // Carries one connection's bytes both ways until either side ends it.
  static void relay(std::shared_ptr<State> state, int client) {
    SSL* tls = SSL_new(state->context);
    SSL_set_fd(tls, client);
    // The backend is dialled only after a successful handshake; a failed handshake just closes the
    // client.
    const int backend = SSL_accept(tls) == 1 ? connect_to(state->backend_port) : -1;
    if (backend >= 0) {
      pollfd sides[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
      char buffer[16384];
      for (;;) {
        // OpenSSL may already hold decrypted bytes that poll cannot see, so poll is skipped while
        // any are pending; otherwise it blocks with no timeout.
        if (SSL_pending(tls) == 0 && ::poll(sides, 2, -1) < 0) break;
        if (SSL_pending(tls) > 0 || sides[0].revents != 0) {
          const int got = SSL_read(tls, buffer, sizeof buffer);
          if (got <= 0 || !loopback::send_all(backend, std::string_view(buffer, static_cast<std::size_t>(got)))) {
            break;
          }
        }
        if (sides[1].revents != 0) {
          // A recv of 0 means the backend closed, which ends the relay.
          const ssize_t got = ::recv(backend, buffer, sizeof buffer, 0);
          if (got <= 0 || SSL_write(tls, buffer, static_cast<int>(got)) <= 0) break;
        }
        // These are cleared because the next pass may skip poll, and stale flags would start a
        // read that blocks.
        sides[0].revents = sides[1].revents = 0;
      }
      ::close(backend);
    }
    SSL_free(tls);
    ::close(client);
  }
};

TlsFront::TlsFront(std::uint16_t backend_port, const TestCa& ca, const std::string& host)
    : state_(std::make_shared<State>()) {
  // A client that hangs up mid-write must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  EVP_PKEY* key = new_key();
  // keys_ is a pointer, so the serial can be advanced through a const TestCa: the first front gets
  // 2, the next 3.
  X509* certificate = new_certificate(key, host, ca.keys_->certificate, ca.keys_->next_serial++);
  add_extension(certificate, ca.keys_->certificate, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate, ca.keys_->certificate, NID_subject_alt_name,
                ((is_ip_address(host) ? "IP:" : "DNS:") + host).c_str());
  sign(certificate, ca.keys_->key);
  // The context keeps its own references to the certificate and key, which is why both are freed
  // once they are set.
  state_->context = SSL_CTX_new(TLS_server_method());
  if (!state_->context || SSL_CTX_use_certificate(state_->context, certificate) != 1 ||
      SSL_CTX_use_PrivateKey(state_->context, key) != 1) {
    fail("no server context");
  }
  X509_free(certificate);
  EVP_PKEY_free(key);
  state_->backend_port = backend_port;
  // Port 0 picks a free port, and the port actually bound is read back.
  state_->listener = loopback::listen_on(0);
  state_->port = loopback::local_port(state_->listener);
  state_->acceptor = std::thread([state = state_] {
    for (;;) {
      const loopback::Socket client = loopback::accept_from(state->listener);
      if (client == loopback::no_socket) return;
      // Each relay holds its own copy of the state and is detached.
      std::thread(&State::relay, state, client).detach();
    }
  });
}

TlsFront::~TlsFront() {
  // Shutting down wakes the blocked accept, so join can return; the listener is closed only after
  // the acceptor has stopped using it.
  loopback::shut_down(state_->listener);
  state_->acceptor.join();
  loopback::close_socket(state_->listener);
}

std::uint16_t TlsFront::port() const { return state_->port; }

}  // namespace brevlon::fake_edge
