#pragma once

#include <cstdint>
#include <string>

// Secrets and identifiers that must not be guessable (lesson codes, tokens, channel keys) come from here:
// the operating system's cryptographic source. Hashes of secrets are what the store keeps.
namespace SecureRandom {

// Fills the buffer; throws std::runtime_error when the source fails (never falls back to a weak one).
void fill(void *buffer, std::size_t size);

// Lower-case hexadecimal text of `byteCount` random bytes.
std::string hex(std::size_t byteCount);

// A code a person can type: `length` characters from an alphabet without look-alikes (no 0/O, 1/I).
std::string typableCode(std::size_t length);

// A random number in [1, 2^32 - 1].
std::uint32_t nonZeroUint32();

// Lower-case hexadecimal SHA-256 of the text.
std::string sha256Hex(const std::string &text);

} // namespace SecureRandom
