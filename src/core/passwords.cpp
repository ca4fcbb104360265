/*
 * Creates and checks password hashes with libsodium. verify_password chooses the method from the
 * shape of the stored text: 64 lower-case hex digits are compared with a fresh SHA-256, and other
 * text goes to libsodium's own verifier. Functions that call libsodium run ensure_sodium() first.
 */
#include "core/passwords.h"

#include <sodium.h>

#include <stdexcept>

namespace tivoran {
namespace {

// sodium_init() returns 1 when already initialised, so repeated calls are fine and only a negative
// result is a failure.
void ensure_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("No se pudo iniciar libsodium.");
}

}  // namespace

std::string hash_password(const std::string& password) {
  ensure_sodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("Memoria insuficiente para calcular el hash de la contraseña.");
  }
  return out;
}

bool is_legacy_hash(const std::string& stored_hash) {
  if (stored_hash.size() != 64) return false;
  for (char c : stored_hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string sha256_hex(const std::string& bytes) {
  ensure_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

bool verify_password(const std::string& stored_hash, const std::string& password) {
  ensure_sodium();
  if (is_legacy_hash(stored_hash)) {
    const std::string computed = sha256_hex(password);
    // Compares in constant time. is_legacy_hash() has fixed stored_hash at 64 characters, the
    // length of computed, so neither read runs past its end.
    return sodium_memcmp(computed.data(), stored_hash.data(), computed.size()) == 0;
  }
  // Anything that is not a complete Argon2 string can never match.
  if (stored_hash.empty() || stored_hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

std::string generate_password(std::size_t length) {
  ensure_sodium();
  static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  // Less one for the terminating NUL, which leaves 57 characters; randombytes_uniform(n) then
  // picks an index from 0 to 56 without modulo bias.
  const auto n = static_cast<uint32_t>(sizeof alphabet - 1);
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[randombytes_uniform(n)]);
  return out;
}

}  // namespace tivoran
