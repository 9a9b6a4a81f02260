// On-disk records of a KIV image and of an optimised KIV file.
//
// All numbers are little-endian. The records are declared with alignment 1
// so that a pointer to one may stand at any address of a mapping (an
// optimised file can put its inner image at any offset); members are then
// read with unaligned loads.
#pragma once

#include <cstdint>

#define KIV_PACKED __attribute__((packed))

inline constexpr uint32_t NO_INDEX = 0xFFFFFFFFu;
inline constexpr uint32_t kHeaderItemSize = 0x70;
inline constexpr uint32_t kOptimizedHeaderSize = 40;
inline constexpr uint32_t kEndianConstant = 0x12345678u;

inline constexpr char kKivMagic[4] = {'k', 'i', 'v', '\n'};
inline constexpr char kKivVersion[4] = {'0', '3', '5', '\0'};
inline constexpr char kOptMagic[4] = {'k', 'i', 'w', '\n'};
inline constexpr char kOptVersion[4] = {'0', '3', '6', '\0'};

struct KIV_PACKED HeaderItem {
    uint8_t magic[8];
    uint32_t checksum;
    uint8_t signature[20];
    uint32_t fileSize;
    uint32_t headerSize;
    uint32_t endianTag;
    uint32_t linkSize;
    uint32_t linkOff;
    uint32_t mapOff;
    uint32_t stringIdsSize;
    uint32_t stringIdsOff;
    uint32_t typeIdsSize;
    uint32_t typeIdsOff;
    uint32_t protoIdsSize;
    uint32_t protoIdsOff;
    uint32_t fieldIdsSize;
    uint32_t fieldIdsOff;
    uint32_t methodIdsSize;
    uint32_t methodIdsOff;
    uint32_t classDefsSize;
    uint32_t classDefsOff;
    uint32_t dataSize;
    uint32_t dataOff;
};
static_assert(sizeof(HeaderItem) == kHeaderItemSize);

struct KIV_PACKED OptimizedHeader {
    uint8_t magic[8];
    uint32_t kivOffset;
    uint32_t kivLength;
    uint32_t depsOffset;
    uint32_t depsLength;
    uint32_t optOffset;
    uint32_t optLength;
    uint32_t flags;
    uint32_t checksum;
};
static_assert(sizeof(OptimizedHeader) == kOptimizedHeaderSize);

// Chunk tags of the optimisation data, read as u32 values.
inline constexpr uint32_t kChunkClassLookup = 0x434c4b50u;  // CLKP
inline constexpr uint32_t kChunkRegisterMaps = 0x524d4150u;  // RMAP
inline constexpr uint32_t kChunkEnd = 0x41454e44u;           // AEND

struct KIV_PACKED StringIdItem {
    uint32_t stringDataOffset;
};

struct KIV_PACKED TypeIdItem {
    uint32_t descriptorIdx;
};

struct KIV_PACKED ProtoIdItem {
    uint32_t shortyIdx;
    uint32_t returnTypeIdx;
    uint32_t parametersOff;
};

struct KIV_PACKED FieldIdItem {
    uint16_t classIdx;
    uint16_t typeIdx;
    uint32_t nameIdx;
};

struct KIV_PACKED MethodIdItem {
    uint16_t classIdx;
    uint16_t protoIdx;
    uint32_t nameIdx;
};

struct KIV_PACKED ClassDefItem {
    uint32_t classIdx;
    uint32_t accessFlags;
    uint32_t superclassIdx;
    uint32_t interfacesOff;
    uint32_t sourceFileIdx;
    uint32_t annotationsOff;
    uint32_t classDataOff;
    uint32_t staticValuesOff;
};

struct KIV_PACKED TypeItem {
    uint16_t typeIdx;
};

struct KIV_PACKED TypeList {
    uint32_t size;
    TypeItem list[1];  // `size` entries
};
inline constexpr uint32_t kTypeListHeaderSize = 4;

struct KIV_PACKED CodeItem {
    uint16_t registersSize;
    uint16_t insSize;
    uint16_t outsSize;
    uint16_t triesSize;
    uint32_t debugInfoOff;
    uint32_t insnsSize;
    uint16_t insns[1];  // `insnsSize` code units
};
inline constexpr uint32_t kCodeItemHeaderSize = 16;

struct KIV_PACKED TryItem {
    uint32_t startAddr;
    uint16_t insnCount;
    uint16_t handlerOff;
};

static_assert(sizeof(StringIdItem) == 4 && sizeof(TypeIdItem) == 4);
static_assert(sizeof(ProtoIdItem) == 12 && sizeof(FieldIdItem) == 8 && sizeof(MethodIdItem) == 8);
static_assert(sizeof(ClassDefItem) == 32 && sizeof(TryItem) == 8);
static_assert(alignof(HeaderItem) == 1 && alignof(CodeItem) == 1 && alignof(TypeList) == 1);
