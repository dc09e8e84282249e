/*
 * Wraps libsodium to make the secrets and identifiers the server hands out, hash tokens for
 * storage, compare values, and hash and check passwords. sodium_init in initialise has to succeed
 * before the other libsodium calls are used. randomToken and randomId share one template that
 * appends unpadded URL-safe base64 of fresh random bytes to a prefix.
 */
#include "Crypto.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace qm::server::Crypto {

bool initialise() { return sodium_init() >= 0; }

namespace {
std::string base64Url(const unsigned char* data, size_t size) {
  // The encoded length sodium reports counts a terminating NUL: 32 bytes give 43 characters plus
  // one, 16 bytes give 22 plus one.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);  // drop the terminating NUL sodium writes
  return out;
}

template <size_t N>
std::string randomWithPrefix(std::string_view prefix) {
  std::array<unsigned char, N> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string out(prefix);
  out += base64Url(bytes.data(), bytes.size());
  // Clears the raw bytes from the stack array; the returned string still carries them, encoded.
  sodium_memzero(bytes.data(), bytes.size());
  return out;
}
}  // namespace

std::string randomToken(std::string_view prefix) { return randomWithPrefix<32>(prefix); }
std::string randomId(std::string_view prefix) { return randomWithPrefix<16>(prefix); }

std::string userCode() {
  // No vowels and no look-alikes, so a code never spells a word and reads back unambiguously.
  static constexpr std::string_view alphabet = "BCDFGHJKLMNPQRSTVWXZ";
  std::string code;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) code += '-';
    // randombytes_uniform draws evenly from the 20 letters, so the 8 draws give 20^8 codes, with
    // the hyphen placed before the fifth.
    code += alphabet[randombytes_uniform(static_cast<uint32_t>(alphabet.size()))];
  }
  return code;
}

std::string tokenHash(std::string_view token) {
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  // Room for 64 hex digits and the NUL that sodium_bin2hex writes; the resize below then drops the
  // NUL.
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.resize(digest.size() * 2);
  return hex;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Unequal lengths return at once, so only equal-length contents are compared in constant time;
  // two empty views are equal.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hashPassword(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  return out;
}

bool verifyPassword(std::string_view encoded, std::string_view password) {
  // crypto_pwhash_str_verify reads a NUL-terminated string, which a string_view need not be.
  const std::string stored(encoded);
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

}  // namespace qm::server::Crypto
