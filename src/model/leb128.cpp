/*
 * Checks a run of bounded ULEB128 numbers, stopping at the first failure.
 */
#include "model/leb128.h"

bool checkUlebRun(const uint8_t* start, const uint8_t* limit, uint32_t count) {
    const uint8_t* p = start;
    bool ok = true;
    for (uint32_t i = 0; ok && i < count; ++i) readUleb128Bounded(&p, limit, &ok);
    return ok;
}
