// SHA-1, and the object id git gives a blob with it: a work-tree file whose
// bytes git stores unconverted is compared with a stage by id alone, with no
// git run and without the file being held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Sha1 {
public:
    using Value = std::array<uint8_t, 20>;

    void add(std::string_view bytes);
    Value finish();  // once; the digest of everything added

    static Value of(std::string_view bytes) {
        Sha1 digest;
        digest.add(bytes);
        return digest.finish();
    }

    // git's id of a blob holding bytes ("blob SIZE\0" BYTES), in hex.
    static std::string gitBlobId(std::string_view bytes);
    // A digest that has taken a blob's header: add the blob's size bytes
    // to it, piece by piece, for its id.
    static Sha1 forBlob(size_t size);
    // A digest in hex, as git writes ids.
    static std::string hex(const Value& value);

private:
    void compress(const uint8_t* block);
    void compressBlocks(const uint8_t* data, size_t blocks);

    std::array<uint32_t, 5> state_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    std::array<uint8_t, 64> pending_{};
    size_t pendingSize_ = 0;
    uint64_t totalBytes_ = 0;
};
