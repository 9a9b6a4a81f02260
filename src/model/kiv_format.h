// On-disk records of a KIV image and of an optimised KIV file.
//
// All numbers are little-endian. The records are declared with alignment 1
// so that a pointer to one may stand at any address of a mapping (an
// optimised file can put its inner image at any offset); members are then
// read with unaligned loads.
#pragma once

#include <cstdint>

namespace kiv::model {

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

// ---- Access flags -----------------------------------------------------------
// The 32-bit flag word of classes, fields and methods. Some bits carry a
// different meaning per kind (0x40 is VOLATILE on a field and BRIDGE on a
// method, 0x10000 VERIFIED on a class and CONSTRUCTOR on a method).

inline constexpr uint32_t kAccPublic = 0x1;
inline constexpr uint32_t kAccPrivate = 0x2;
inline constexpr uint32_t kAccProtected = 0x4;
inline constexpr uint32_t kAccStatic = 0x8;
inline constexpr uint32_t kAccFinal = 0x10;
inline constexpr uint32_t kAccSynchronized = 0x20;
inline constexpr uint32_t kAccVolatile = 0x40;
inline constexpr uint32_t kAccTransient = 0x80;
inline constexpr uint32_t kAccVarargs = 0x80;
inline constexpr uint32_t kAccNative = 0x100;
inline constexpr uint32_t kAccInterface = 0x200;
inline constexpr uint32_t kAccAbstract = 0x400;
inline constexpr uint32_t kAccAnnotation = 0x2000;
inline constexpr uint32_t kAccMiranda = 0x8000;
inline constexpr uint32_t kAccConstructor = 0x10000;
inline constexpr uint32_t kAccDeclaredSynchronized = 0x20000;

// Every flag that a field may carry.
inline constexpr uint32_t kAccFieldMask = 0x50DF;
// Every flag that a method may carry (all method flags but MIRANDA).
inline constexpr uint32_t kAccMethodMask = 0x31DFF;
// Any of these makes a method direct: PRIVATE, STATIC, CONSTRUCTOR.
inline constexpr uint32_t kAccDirectMethodMask = kAccPrivate | kAccStatic | kAccConstructor;
// A method with any of these has no code: NATIVE, ABSTRACT.
inline constexpr uint32_t kAccNoCodeMask = kAccNative | kAccAbstract;
static_assert(kAccDirectMethodMask == 0x1000A && kAccNoCodeMask == 0x500);

// ---- Map list ---------------------------------------------------------------
// The table of all sections at the header's mapOff: a u32 count, then that
// many 12-byte records in increasing offset order.

inline constexpr uint16_t kMapHeader = 0x0000;
inline constexpr uint16_t kMapStringIds = 0x0001;
inline constexpr uint16_t kMapTypeIds = 0x0002;
inline constexpr uint16_t kMapProtoIds = 0x0003;
inline constexpr uint16_t kMapFieldIds = 0x0004;
inline constexpr uint16_t kMapMethodIds = 0x0005;
inline constexpr uint16_t kMapClassDefs = 0x0006;
inline constexpr uint16_t kMapMapList = 0x1000;
inline constexpr uint16_t kMapTypeList = 0x1001;
inline constexpr uint16_t kMapAnnotationSetRefList = 0x1002;
inline constexpr uint16_t kMapAnnotationSet = 0x1003;
inline constexpr uint16_t kMapClassData = 0x2000;
inline constexpr uint16_t kMapCodeItem = 0x2001;
inline constexpr uint16_t kMapStringData = 0x2002;
inline constexpr uint16_t kMapDebugInfo = 0x2003;
inline constexpr uint16_t kMapAnnotationItem = 0x2004;
inline constexpr uint16_t kMapEncodedArray = 0x2005;
inline constexpr uint16_t kMapAnnotationsDirectory = 0x2006;

struct KIV_PACKED MapItem {
    uint16_t type;
    uint16_t reserved;
    uint32_t size;
    uint32_t offset;
};

inline constexpr uint32_t kMapListHeaderSize = 4;
static_assert(sizeof(MapItem) == 12);

// ---- Annotation records -----------------------------------------------------
// Every offset stored in them counts from the start of the image.

struct KIV_PACKED AnnotationSet {
    uint32_t size;
    uint32_t entries[1];  // `size` offsets of annotation items
};

struct KIV_PACKED AnnotationSetRefList {
    uint32_t size;
    uint32_t entries[1];  // `size` offsets of annotation sets, 0 for none
};

struct KIV_PACKED FieldAnnotationEntry {
    uint32_t fieldIdx;
    uint32_t annotationsOff;  // an annotation set
};

struct KIV_PACKED MethodAnnotationEntry {
    uint32_t methodIdx;
    uint32_t annotationsOff;  // an annotation set
};

struct KIV_PACKED ParameterAnnotationEntry {
    uint32_t methodIdx;
    uint32_t annotationsOff;  // an annotation set ref list
};

// The head of an annotations_directory_item; the field, method and
// parameter entries follow it in that order.
struct KIV_PACKED AnnotationsDirectoryItem {
    uint32_t classAnnotationsOff;  // the class's own annotation set, 0 for none
    uint32_t fieldAnnotationsSize;
    uint32_t methodAnnotationsSize;
    uint32_t parameterAnnotationsSize;
};
static_assert(sizeof(AnnotationsDirectoryItem) == 16 && sizeof(FieldAnnotationEntry) == 8);

// The first byte of an annotation item, its visibility: 0 build, 1 runtime,
// 2 system; nothing above.
inline constexpr uint8_t kMaxAnnotationVisibility = 2;

// ---- Encoded values ---------------------------------------------------------
// The header byte of an encoded_value: value_type in bits 0 to 4, value_arg
// in bits 5 to 7.

inline constexpr uint8_t kValueByte = 0x00;
inline constexpr uint8_t kValueShort = 0x02;
inline constexpr uint8_t kValueChar = 0x03;
inline constexpr uint8_t kValueInt = 0x04;
inline constexpr uint8_t kValueLong = 0x06;
inline constexpr uint8_t kValueFloat = 0x10;
inline constexpr uint8_t kValueDouble = 0x11;
inline constexpr uint8_t kValueString = 0x17;
inline constexpr uint8_t kValueType = 0x18;
inline constexpr uint8_t kValueField = 0x19;
inline constexpr uint8_t kValueMethod = 0x1a;
inline constexpr uint8_t kValueEnum = 0x1b;
inline constexpr uint8_t kValueArray = 0x1c;
inline constexpr uint8_t kValueAnnotation = 0x1d;
inline constexpr uint8_t kValueNull = 0x1e;
inline constexpr uint8_t kValueBoolean = 0x1f;
inline constexpr unsigned kValueArgShift = 5;
inline constexpr uint8_t kValueTypeMask = 0x1f;

// ---- Debug-info stream opcodes ----------------------------------------------

inline constexpr uint8_t kDbgEndSequence = 0x00;
inline constexpr uint8_t kDbgAdvancePc = 0x01;
inline constexpr uint8_t kDbgAdvanceLine = 0x02;
inline constexpr uint8_t kDbgStartLocal = 0x03;
inline constexpr uint8_t kDbgStartLocalExtended = 0x04;
inline constexpr uint8_t kDbgEndLocal = 0x05;
inline constexpr uint8_t kDbgRestartLocal = 0x06;
inline constexpr uint8_t kDbgSetPrologueEnd = 0x07;
inline constexpr uint8_t kDbgSetEpilogueBegin = 0x08;
inline constexpr uint8_t kDbgSetFile = 0x09;
inline constexpr uint8_t kDbgFirstSpecial = 0x0a;  // address += adj / 15, line += adj % 15 - 4
inline constexpr int kDbgLineBase = -4;
inline constexpr int kDbgLineRange = 15;

}  // namespace kiv::model
