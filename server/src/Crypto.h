#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::server {

// Secrets handed to clients are 256 random bits; only their hashes are stored.
namespace Crypto {
bool initialise();
std::string randomToken(std::string_view prefix);  // prefix + base64url(32 random bytes)
std::string randomId(std::string_view prefix);     // prefix + base64url(16 random bytes)
std::string userCode();                            // "XXXX-XXXX", consonants only
std::string tokenHash(std::string_view token);     // hex BLAKE2b-256
bool constantTimeEqual(std::string_view a, std::string_view b);
std::string hashPassword(std::string_view password);  // argon2id, libsodium's encoded form
bool verifyPassword(std::string_view encoded, std::string_view password);
}  // namespace Crypto

}  // namespace qm::server
