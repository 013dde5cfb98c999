/*
 * Turns bytes from the kernel's getrandom into the server's secrets and hashes. fill loops until
 * the whole buffer is written, and hex, typableCode and nonZeroUint32 each draw their bytes
 * through it before shaping them. sha256Hex hashes text with OpenSSL's one-shot digest, and toHex
 * encodes random bytes and digests alike.
 */
#include "SecureRandom.h"

#include <cerrno>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/random.h>
#include <vector>

namespace SecureRandom {

namespace {

std::string toHex(const unsigned char *bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first, then low: the byte 0xA7 becomes "a7", so the text is always twice the
        // byte count.
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

} // namespace

void fill(void *buffer, std::size_t size)
{
    auto *bytes = static_cast<unsigned char *>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // getrandom may write fewer bytes than asked, so the loop advances by what came back; an
        // interrupted call is retried without counting anything.
        const ssize_t got = getrandom(bytes + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("the system's random source failed");
        }
        done += static_cast<std::size_t>(got);
    }
}

std::string hex(std::size_t byteCount)
{
    std::vector<unsigned char> bytes(byteCount);
    fill(bytes.data(), bytes.size());
    return toHex(bytes.data(), bytes.size());
}

std::string typableCode(std::size_t length)
{
    // 32 symbols, so a byte modulo 32 is uniform: 5 bits of entropy per character.
    static constexpr char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    static_assert(sizeof(alphabet) - 1 == 32);
    std::vector<unsigned char> bytes(length);
    fill(bytes.data(), bytes.size());
    std::string code;
    code.reserve(length);
    for (unsigned char byte : bytes)
        code.push_back(alphabet[byte % 32]);
    return code;
}

std::uint32_t nonZeroUint32()
{
    std::uint32_t value = 0;
    // A zero draw is thrown away and redrawn, so every non-zero value stays equally likely.
    while (value == 0)
        fill(&value, sizeof value);
    return value;
}

std::string sha256Hex(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &digestSize, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    // EVP_Digest sets digestSize to 32 for SHA-256, so the result is 64 hex characters.
    return toHex(digest, digestSize);
}

} // namespace SecureRandom
