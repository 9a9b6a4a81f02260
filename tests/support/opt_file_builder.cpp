#include "support/opt_file_builder.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

using namespace kiv::model;

namespace kivtest {

namespace {

constexpr uint32_t kOptHeaderSize = 40;

// The end is cut to the bytes there are. An empty or reversed range gives 1, the Adler-32 of no
// data.
uint32_t adlerOver(const Bytes& bytes, uint64_t start, uint64_t end) {
    uLong sum = adler32(0L, Z_NULL, 0);
    end = std::min<uint64_t>(end, bytes.size());
    if (start < end) sum = adler32(sum, bytes.data() + start, static_cast<uInt>(end - start));
    return static_cast<uint32_t>(sum);
}

}  // namespace

uint32_t chunkTag(std::string_view name) {
    if (name.size() != 4) throw std::invalid_argument("a chunk tag has four characters");
    uint32_t tag = 0;
    // Without the cast a negative char would fill the upper bits of the tag.
    for (char c : name) tag = tag << 8 | static_cast<uint8_t>(c);
    return tag;
}

BuiltOptFile buildOptFile(const Bytes& image, const OptFileContents& contents) {
    BuiltOptFile file;
    Bytes& bytes = file.bytes;
    bytes.assign(kOptHeaderSize, 0);
    padTo(bytes, 8);
    file.kivOffset = file.size();
    bytes.insert(bytes.end(), image.begin(), image.end());
    file.depsOffset = file.size();
    bytes.insert(bytes.end(), contents.deps.begin(), contents.deps.end());
    padTo(bytes, 8);
    file.optOffset = file.size();
    for (const OptChunk& chunk : contents.chunks) {
        file.chunkOffsets.push_back(file.size());
        appendU32(bytes, chunk.tag);
        // The head stores the unpadded size. With a head at 160 and 5 payload bytes, the payload
        // ends at 173 and the next head starts at 176.
        appendU32(bytes, static_cast<uint32_t>(chunk.payload.size()));
        bytes.insert(bytes.end(), chunk.payload.begin(), chunk.payload.end());
        padTo(bytes, 8);
    }
    if (contents.endChunk) {
        file.endChunkOffset = file.size();
        appendU32(bytes, chunkTag("AEND"));
        appendU32(bytes, 0);
    }

    static constexpr char kMagic[8] = {'k', 'i', 'w', '\n', '0', '3', '6', '\0'};
    std::copy(std::begin(kMagic), std::end(kMagic), bytes.begin());
    file.setU32(0x08, file.kivOffset);
    file.setU32(0x0c, static_cast<uint32_t>(image.size()));
    file.setU32(0x10, file.depsOffset);
    file.setU32(0x14, static_cast<uint32_t>(contents.deps.size()));
    file.setU32(0x18, file.optOffset);
    file.setU32(0x1c, file.size() - file.optOffset);
    file.setU32(0x20, contents.flags);
    file.fixChecksums();
    return file;
}

void BuiltOptFile::fixChecksums() {
    if (uint64_t{kivOffset} + 0x24 <= bytes.size()) {
        // The sum is taken in 64 bits so that a patched size near 2^32 cannot wrap to a small end.
        // The summed range starts at 12 because the checksum itself sits in bytes 8 to 11.
        const uint64_t innerEnd = uint64_t{kivOffset} + u32(kivOffset + 0x20);
        setU32(kivOffset + 0x08, adlerOver(bytes, uint64_t{kivOffset} + 12, innerEnd));
    }
    // The range comes from the header, so a header field patched by a test is followed.
    const uint64_t end = uint64_t{u32(0x18)} + u32(0x1c);
    setU32(0x24, adlerOver(bytes, u32(0x10), end));
}

// ---- Register-map pool -----------------------------------------------------

Bytes buildRegisterMapPool(const std::vector<ClassRegisterMaps>& classes) {
    Bytes pool;
    appendU32(pool, static_cast<uint32_t>(classes.size()));
    pool.resize(pool.size() + 4 * classes.size(), 0);
    for (size_t i = 0; i < classes.size(); ++i) {
        const ClassRegisterMaps& cls = classes[i];
        if (!cls.present) continue;
        padTo(pool, 4);
        const uint32_t offset = static_cast<uint32_t>(pool.size());
        putU32(pool, 4 + 4 * i, offset);
        appendU16(pool, cls.methodCount.value_or(static_cast<uint16_t>(cls.methods.size())));
        appendU16(pool, 0);
        for (const MethodRegisterMap& map : cls.methods) {
            pool.push_back(map.format);
            if (map.format == kRegisterMapCompact8 || map.format == kRegisterMapCompact16) {
                pool.push_back(map.regWidth);
                appendU16(pool, static_cast<uint16_t>(map.entries.size()));
                for (const RegisterMapEntry& e : map.entries) {
                    if (map.format == kRegisterMapCompact8) pool.push_back(static_cast<uint8_t>(e.address));
                    else appendU16(pool, e.address);
                    pool.insert(pool.end(), e.registers.begin(), e.registers.end());
                }
            } else if (map.format == kRegisterMapDifferential) {
                pool.push_back(map.regWidth);
                appendU16(pool, map.entryCount);
                appendUleb128(pool, static_cast<uint32_t>(map.compressed.size()));
                pool.insert(pool.end(), map.compressed.begin(), map.compressed.end());
            }
        }
    }
    return pool;
}

}  // namespace kivtest
