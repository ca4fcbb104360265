#pragma once
// Password hashes. New hashes are Argon2id strings (salted, slow,
// self-describing). Stores prepared elsewhere may still hold the old form,
// the unsalted SHA-256 of the UTF-8 password as 64 lower-case hex digits;
// it is still accepted and replaced at the next successful login.
#include <string>

namespace tivoran {

std::string hash_password(const std::string& password);

// True when the password matches the stored hash, in either form.
bool verify_password(const std::string& stored_hash, const std::string& password);

// The old unsalted form: exactly 64 lower-case hexadecimal digits.
bool is_legacy_hash(const std::string& stored_hash);

// SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string& bytes);

// A strong random password for a first login (letters and digits, no
// look-alike characters).
std::string generate_password(std::size_t length = 16);

}  // namespace tivoran
