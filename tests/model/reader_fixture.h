// A built image that the readers see linked in place, as the parse leaves
// it, with nothing verified: a test appends raw items past the image's end
// (the stored file size follows them) and patches any field, then reads.
// The reader's view is linked again after each change, so it always covers
// the bytes as they are.
#pragma once

#include <cstdint>
#include <utility>

#include "model/kiv_image.h"
#include "support/byte_writer.h"
#include "support/image_builder.h"

using kivtest::ByteWriter;

struct TinyImage {
    explicit TinyImage(const kivtest::ImageBuilder& builder) : built(builder.build()) { relink(); }
    TinyImage(const TinyImage&) = delete;
    TinyImage& operator=(const TinyImage&) = delete;

    kivtest::BuiltImage built;
    kiv::model::KivImage image{};

    // Appends a blob at the end of the image and returns its offset.
    uint32_t append(const kivtest::Bytes& blob, uint32_t align = 1) {
        kivtest::padTo(built.bytes, align);
        const uint32_t offset = built.size();
        built.bytes.insert(built.bytes.end(), blob.begin(), blob.end());
        built.header()->fileSize = built.size();
        relink();
        return offset;
    }
    // A code item with `insnsSize` nop units and the given debug-info offset.
    uint32_t appendCodeItem(uint16_t registersSize, uint16_t insSize, uint32_t debugInfoOff, uint32_t insnsSize) {
        ByteWriter w;
        w.u16(registersSize).u16(insSize).u16(0).u16(0).u32(debugInfoOff).u32(insnsSize);
        for (uint32_t i = 0; i < insnsSize; ++i) w.u16(0);
        return append(w.bytes, 4);
    }
    const kiv::model::CodeItem* codeItem(uint32_t offset) const { return kiv::model::codeItemAt(&image, offset); }

    void setU32(uint32_t offset, uint32_t value) {
        built.setU32(offset, value);
        relink();
    }
    void relink() {
        image.imageLength = built.size();
        image.pFileData = built.data();
        image.fileLength = image.imageLength;
        kiv::model::linkSectionPointers(&image, built.data());
    }
};
