// SHA-1 (FIPS 180-4), as git names its objects.
#include "sha1.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

uint32_t rotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

#if defined(__x86_64__)
// The processor's SHA extensions do the eighty rounds of a block in about a
// quarter of the time. Asked of the processor once; a processor without them
// (and valgrind, which hides them) takes the portable rounds.
bool hasShaExtensions() {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
        const bool hasSsse3 = (c & bit_SSSE3) != 0, hasSse41 = (c & bit_SSE4_1) != 0;
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
        return hasSsse3 && hasSse41 && (b & bit_SHA) != 0;
    }();
    return has;
}

// Twenty groups of four rounds. The message words of group g + 4 are made
// from groups g to g + 3 as the rounds go; the E of a group comes from the
// A four rounds before it (sha1nexte), and the first from the state.
__attribute__((target("sha,sse4.1,ssse3"))) void compressWithShaExtensions(uint32_t* state, const uint8_t* data,
                                                                          size_t blocks) {
    // Byte-swapped and reversed: the first word of a group in the top lane.
    const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdBefore = abcd, eBefore = e;
        __m128i words[4];
        for (int i = 0; i < 4; ++i) {
            words[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), order);
        }
        __m128i abcdFourBefore = abcd;
        for (int group = 0; group < 20; ++group) {
            const __m128i message = words[group % 4];
            const __m128i ePlusWords = group == 0 ? _mm_add_epi32(e, message) : _mm_sha1nexte_epu32(abcdFourBefore, message);
            abcdFourBefore = abcd;
            switch (group / 5) {  // the round function: an immediate operand
                case 0: abcd = _mm_sha1rnds4_epu32(abcd, ePlusWords, 0); break;
                case 1: abcd = _mm_sha1rnds4_epu32(abcd, ePlusWords, 1); break;
                case 2: abcd = _mm_sha1rnds4_epu32(abcd, ePlusWords, 2); break;
                default: abcd = _mm_sha1rnds4_epu32(abcd, ePlusWords, 3); break;
            }
            if (group + 4 < 20) {
                words[group % 4] = _mm_sha1msg2_epu32(
                    _mm_xor_si128(_mm_sha1msg1_epu32(message, words[(group + 1) % 4]), words[(group + 2) % 4]),
                    words[(group + 3) % 4]);
            }
        }
        e = _mm_sha1nexte_epu32(abcdFourBefore, eBefore);
        abcd = _mm_add_epi32(abcd, abcdBefore);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}
#endif

}  // namespace

// Four loops of twenty rounds, each with its own function and constant, and
// the message schedule kept in sixteen words as it is consumed: without a
// branch per round the compiler keeps the five words in registers, about
// twice the speed of the textbook loop (the driver digests every version of
// every file git merges).
void Sha1::compress(const uint8_t* block) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
        w[i] = static_cast<uint32_t>(block[4 * i]) << 24 | static_cast<uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<uint32_t>(block[4 * i + 2]) << 8 | static_cast<uint32_t>(block[4 * i + 3]);
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    auto word = [&w](int i) {
        if (i < 16) return w[i];
        uint32_t next = rotateLeft(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
        w[i & 15] = next;
        return next;
    };
    auto round = [&](uint32_t f, uint32_t k, uint32_t x) {
        uint32_t next = rotateLeft(a, 5) + f + e + k + x;
        e = d;
        d = c;
        c = rotateLeft(b, 30);
        b = a;
        a = next;
    };
    for (int i = 0; i < 20; ++i) round((b & c) | (~b & d), 0x5A827999u, word(i));
    for (int i = 20; i < 40; ++i) round(b ^ c ^ d, 0x6ED9EBA1u, word(i));
    for (int i = 40; i < 60; ++i) round((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, word(i));
    for (int i = 60; i < 80; ++i) round(b ^ c ^ d, 0xCA62C1D6u, word(i));
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
}

void Sha1::compressBlocks(const uint8_t* data, size_t blocks) {
#if defined(__x86_64__)
    if (hasShaExtensions()) {
        compressWithShaExtensions(state_.data(), data, blocks);
        return;
    }
#endif
    for (; blocks > 0; --blocks, data += 64) compress(data);
}

void Sha1::add(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t size = bytes.size();
    totalBytes_ += size;
    if (pendingSize_ > 0) {
        size_t taken = std::min(size, pending_.size() - pendingSize_);
        std::memcpy(pending_.data() + pendingSize_, data, taken);
        pendingSize_ += taken;
        data += taken;
        size -= taken;
        if (pendingSize_ < pending_.size()) return;
        compressBlocks(pending_.data(), 1);
        pendingSize_ = 0;
    }
    compressBlocks(data, size / 64);
    data += size / 64 * 64;
    size %= 64;
    if (size > 0) std::memcpy(pending_.data(), data, size);
    pendingSize_ = size;
}

Sha1::Value Sha1::finish() {
    // Taken before padding, because add counts the padding in totalBytes_ too.
    const uint64_t bits = totalBytes_ * 8;
    const uint8_t one = 0x80;
    add(std::string_view(reinterpret_cast<const char*>(&one), 1));
    // Zeros stop at 56 to leave 8 bytes for the length. With 60 bytes pending, 0x80 makes 61,
    // three zeros complete that block, and 56 more start another.
    const uint8_t zero = 0;
    while (pendingSize_ != 56) add(std::string_view(reinterpret_cast<const char*>(&zero), 1));
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    // These 8 bytes fill the block, so add compresses it and state_ is final.
    add(std::string_view(reinterpret_cast<const char*>(length), 8));
    Value value;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j) value[static_cast<size_t>(4 * i + j)] = static_cast<uint8_t>(state_[static_cast<size_t>(i)] >> (24 - 8 * j));
    }
    return value;
}

// The size is hashed before the content, so it must equal the count of bytes added afterwards, or
// the id will not be git's.
Sha1 Sha1::forBlob(size_t size) {
    Sha1 digest;
    const std::string header = "blob " + std::to_string(size);
    digest.add(std::string_view(header.c_str(), header.size() + 1));  // with its NUL
    return digest;
}

std::string Sha1::hex(const Value& value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : value) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

std::string Sha1::gitBlobId(std::string_view bytes) {
    Sha1 digest = forBlob(bytes.size());
    digest.add(bytes);
    return hex(digest.finish());
}
