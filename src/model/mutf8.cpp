#include "model/mutf8.h"

namespace kiv::model {

Mutf8Char decodeMutf8CharSlowly(const uint8_t* p, const uint8_t* limit) {
    if (limit != nullptr && p >= limit) return {Mutf8Status::kCutShort, 1, 0, 0, 0};
    const uint8_t lead = p[0];
    if (lead == 0) return {Mutf8Status::kEnd, 1, 0, 0, 0};
    if (lead < 0x80) return {Mutf8Status::kValid, 1, 1, 0, lead};
    const bool three = (lead & 0x20) != 0;
    Mutf8Char c{lead >= 0xc0 && lead < 0xf0 ? Mutf8Status::kValid : Mutf8Status::kNoLead,
                static_cast<uint8_t>(three ? 3 : 2), 1, 0, 0};
    uint32_t unit = three ? (lead & 0x0fu) : (lead & 0x1fu);
    for (; c.length < c.size; ++c.length) {
        if (limit != nullptr && p + c.length >= limit) {
            if (c.status == Mutf8Status::kValid) {
                c.status = Mutf8Status::kCutShort;
                c.faultAt = c.length;
            }
            break;
        }
        const uint8_t next = p[c.length];
        if ((next & 0xc0) != 0x80) {
            if (c.status == Mutf8Status::kValid) {
                c.status = Mutf8Status::kBadContinuation;
                c.faultAt = c.length;
            }
            if (next == 0) break;
        }
        unit = unit << 6 | (next & 0x3fu);
    }
    unit <<= 6 * (c.size - c.length);
    c.unit = static_cast<uint16_t>(unit);
    if (c.status == Mutf8Status::kValid && (three ? unit < 0x800 : unit != 0 && unit < 0x80))
        c.status = Mutf8Status::kOverlong;
    return c;
}

}  // namespace kiv::model
