// A tiny KIV image made by hand for the reader tests: a header, string,
// type and prototype tables, their string data and type lists, and any raw
// blobs the test appends afterwards. Nothing is verified or checksummed.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "model/kiv_image.h"
#include "support/byte_writer.h"

using kivtest::ByteWriter;

struct TinyImageSpec {
    struct Proto {
        uint32_t returnType;
        std::vector<uint16_t> params;
        bool hasList;
    };
    std::vector<std::string> strings;
    std::map<std::string, uint32_t> stringIndex;
    std::vector<uint32_t> types;  // descriptorIdx
    std::map<std::string, uint32_t> typeIndex;
    std::vector<Proto> protos;

    uint32_t string(const std::string& s) {
        auto it = stringIndex.find(s);
        if (it != stringIndex.end()) return it->second;
        strings.push_back(s);
        return stringIndex[s] = static_cast<uint32_t>(strings.size() - 1);
    }
    uint32_t type(const std::string& descriptor) {
        auto it = typeIndex.find(descriptor);
        if (it != typeIndex.end()) return it->second;
        types.push_back(string(descriptor));
        return typeIndex[descriptor] = static_cast<uint32_t>(types.size() - 1);
    }
    // A prototype from descriptors; an empty parameter list has no type list.
    uint32_t proto(const std::string& returnType, const std::vector<std::string>& params) {
        Proto p{type(returnType), {}, !params.empty()};
        for (const std::string& d : params) p.params.push_back(static_cast<uint16_t>(type(d)));
        protos.push_back(p);
        return static_cast<uint32_t>(protos.size() - 1);
    }
    // A prototype from raw type indexes (which may be out of range).
    uint32_t protoRaw(uint32_t returnType, const std::vector<uint16_t>& params) {
        protos.push_back({returnType, params, true});
        return static_cast<uint32_t>(protos.size() - 1);
    }
};

struct TinyImage {
    std::vector<uint8_t> bytes;
    KivImage image{};
    std::vector<uint32_t> protoParamOffsets;  // where each prototype's parametersOff is stored

    explicit TinyImage(const TinyImageSpec& spec) {
        bytes.assign(kHeaderItemSize, 0);
        std::memcpy(bytes.data(), "kiv\n035", 8);
        const uint32_t stringIdsOff = kHeaderItemSize;
        const uint32_t typeIdsOff = stringIdsOff + 4 * static_cast<uint32_t>(spec.strings.size());
        const uint32_t protoIdsOff = typeIdsOff + 4 * static_cast<uint32_t>(spec.types.size());
        const uint32_t dataOff = protoIdsOff + 12 * static_cast<uint32_t>(spec.protos.size());
        bytes.resize(dataOff, 0);
        setU32(0x38, static_cast<uint32_t>(spec.strings.size()));
        setU32(0x3c, stringIdsOff);
        setU32(0x40, static_cast<uint32_t>(spec.types.size()));
        setU32(0x44, typeIdsOff);
        setU32(0x48, static_cast<uint32_t>(spec.protos.size()));
        setU32(0x4c, protoIdsOff);
        setU32(0x60, 1);
        setU32(0x6c, dataOff);
        for (size_t i = 0; i < spec.strings.size(); ++i) {
            ByteWriter w;
            w.uleb(static_cast<uint32_t>(spec.strings[i].size())).cstr(spec.strings[i]);
            setU32(stringIdsOff + 4 * static_cast<uint32_t>(i), append(w.bytes));
        }
        for (size_t i = 0; i < spec.types.size(); ++i) setU32(typeIdsOff + 4 * static_cast<uint32_t>(i), spec.types[i]);
        for (size_t i = 0; i < spec.protos.size(); ++i) {
            const TinyImageSpec::Proto& p = spec.protos[i];
            const uint32_t at = protoIdsOff + 12 * static_cast<uint32_t>(i);
            setU32(at + 4, p.returnType);
            protoParamOffsets.push_back(at + 8);
            if (!p.hasList) continue;
            ByteWriter w;
            w.u32(static_cast<uint32_t>(p.params.size()));
            for (uint16_t t : p.params) w.u16(t);
            setU32(at + 8, append(w.bytes, 4));
        }
    }
    TinyImage(const TinyImage&) = delete;
    TinyImage& operator=(const TinyImage&) = delete;

    // Appends a blob at the end of the image and returns its offset.
    uint32_t append(const std::vector<uint8_t>& blob, uint32_t align = 1) {
        while (bytes.size() % align != 0) bytes.push_back(0);
        const uint32_t offset = static_cast<uint32_t>(bytes.size());
        bytes.insert(bytes.end(), blob.begin(), blob.end());
        relink();
        return offset;
    }
    // A code item with `insnsSize` nop units and the given debug-info offset.
    uint32_t appendCodeItem(uint16_t registersSize, uint16_t insSize, uint32_t debugInfoOff,
                            uint32_t insnsSize) {
        ByteWriter w;
        w.u16(registersSize).u16(insSize).u16(0).u16(0).u32(debugInfoOff).u32(insnsSize);
        for (uint32_t i = 0; i < insnsSize; ++i) w.u16(0);
        return append(w.bytes, 4);
    }
    const CodeItem* codeItem(uint32_t offset) const { return codeItemAt(&image, offset); }

    void setU32(uint32_t offset, uint32_t v) {
        std::memcpy(bytes.data() + offset, &v, 4);
        relink();
    }
    void relink() {
        const uint32_t fileSize = static_cast<uint32_t>(bytes.size());
        std::memcpy(bytes.data() + 0x20, &fileSize, 4);
        image.imageLength = static_cast<uint32_t>(bytes.size());
        image.pFileData = bytes.data();
        image.fileLength = image.imageLength;
        linkSectionPointers(&image, bytes.data());
    }
};
