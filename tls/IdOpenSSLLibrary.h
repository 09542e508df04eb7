#pragma once

// OpenSSL, loaded on the first secure connection rather than with the program: a download
// over plain http never pays for mapping and relocating libssl and libcrypto. The system's
// headers give the types and constants at compile time; every function is reached through
// this table, bound by name when libssl.so.3 is loaded, so neither library is a start-up
// dependency of a program built on ours.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace brondle {

// The functions the TLS engine calls. Macros of OpenSSL's headers that stand for a control
// call (SSL_CTX_set_mode, SSL_set_tlsext_host_name, BIO_set_retry_read, ...) are spelt out
// as the control call in the engine.
// The list is laid out by hand, a few entries to a line.
// clang-format off
#define BRONDLE_OPENSSL_FUNCTIONS(X)                                                               \
  X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl) X(SSL_CTX_set_verify)         \
  X(SSL_CTX_set_default_verify_paths) X(SSL_CTX_load_verify_locations) X(SSL_CTX_sess_set_new_cb)   \
  X(SSL_new) X(SSL_free) X(SSL_ctrl) X(SSL_set_bio) X(SSL_set_read_ahead)                           \
  X(SSL_set_default_read_buffer_len) X(SSL_set_alpn_protos) X(SSL_get0_alpn_selected)               \
  X(SSL_get0_param) X(SSL_set1_host) X(SSL_set_ex_data) X(SSL_get_ex_data) X(SSL_set_session)       \
  X(SSL_session_reused) X(SSL_connect) X(SSL_read_ex) X(SSL_write_ex) X(SSL_shutdown)               \
  X(SSL_get_error) X(SSL_get_verify_result) X(SSL_get_version) X(SSL_has_pending) X(SSL_pending)    \
  X(SSL_SESSION_free) X(SSL_SESSION_is_resumable) X(SSL_SESSION_get_protocol_version)               \
  X(ERR_get_error) X(ERR_peek_error) X(ERR_clear_error) X(ERR_reason_error_string)                  \
  X(BIO_get_new_index) X(BIO_meth_new) X(BIO_meth_set_read_ex) X(BIO_meth_set_write_ex)             \
  X(BIO_meth_set_ctrl) X(BIO_new) X(BIO_set_data) X(BIO_get_data) X(BIO_set_init) X(BIO_set_flags)  \
  X(BIO_clear_flags) X(X509_VERIFY_PARAM_set1_ip_asc) X(X509_verify_cert_error_string)
// clang-format on

struct TIdOpenSSL {
#define BRONDLE_OPENSSL_ENTRY(name) decltype(&::name) name = nullptr;
  BRONDLE_OPENSSL_FUNCTIONS(BRONDLE_OPENSSL_ENTRY)
#undef BRONDLE_OPENSSL_ENTRY
};

// The table, loading the libraries on the first call (once, whichever thread comes first).
// Raises EIdTLSHandshakeError with the loader's reason when the libraries or one of the
// functions are missing; a later call tries again.
const TIdOpenSSL& OpenSSL();

}  // namespace brondle
