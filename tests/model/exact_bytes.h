// Bytes in a heap block exactly as long as they are, so that a read one past
// the end is a read past the block (the sanitizer build sees it).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/byte_cursor.h"

struct ExactBytes {
    explicit ExactBytes(const std::vector<uint8_t>& bytes) : size(bytes.size()), block(new uint8_t[bytes.size()]) {
        std::copy(bytes.begin(), bytes.end(), block.get());
    }
    kiv::model::ByteCursor cursor(uint64_t offset = 0) const {
        return kiv::model::ByteCursor::over(block.get(), size, offset);
    }
    size_t size;
    std::unique_ptr<uint8_t[]> block;
};
