// Crafted inputs whose cost the tool must keep bounded: each family makes a
// file of about `size` bytes in which many items share one structure (a
// code item, a debug-info stream, a class data, a string's bytes, a run of
// bytes without a terminator, an archive name's hash) or one structure
// grows as large as the file allows. A straightforward reader pays for the
// shared structure once per item that names it, or keeps a record per byte
// of it; the benchmark (tests/bench/cost_bench.cpp) times each family at
// growing sizes and the tests run each at a small one.
//
// Plain images are made with the test image builder and, where the builder
// lays out no such shape, patched afterwards with the checksum set again;
// archives with Python's zipfile. Each generator says whether the verifier
// accepts its image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/image_builder.h"

// ---- Plain and optimised images --------------------------------------------

// (a) One class whose class data lists the same method again and again,
// every entry naming one code item, whose debug-info stream fills half the
// file with opcodes that emit neither a position nor a local. Accepted.
// A printer that replays the stream for each entry does entries x stream
// work for an output of a few lines an entry.
kivtest::Bytes costSharedCodeItem(uint64_t size);

// (b) Many methods, each with its own id, name and code item, every code
// item naming one long debug-info stream that emits nothing. Accepted.
// As (a), but nothing is shared before the stream: a result kept by code
// item does not help.
kivtest::Bytes costSharedDebugInfo(uint64_t size);

// (c) Optimised file: many class definitions of one public class, all
// naming one class data of many private instance fields, with a register
// map pool that gives every class definition an empty class map. -m
// decodes the class data for each definition to count its methods (none),
// -l xml to filter its fields (all private), -h to count its members:
// definitions x fields work for a few lines a definition.
kivtest::Bytes costOptSharedClassData(uint64_t size);

// (d) Optimised file: one class with many fields whose names are string ids
// all pointing at one run of bytes at the end of the image that holds
// neither the end of a length prefix (bytes with bit 7 set) nor, in its
// second half, a zero byte. Each name is looked up once, but a lookup that
// scans to the end of the image before it fails costs the run's length.
kivtest::Bytes costOptUnterminatedStrings(uint64_t size);

// (f) One class data listing one instance field again and again, two bytes
// an entry. Accepted. Decoded whole into fixed-size entries, the class data
// takes four times its size, in the verifier and in the printers.
kivtest::Bytes costRepeatedField(uint64_t size);

// (g) An image filled with one-byte data items: empty encoded arrays, the
// first of them a class's static values. Accepted. The verifier records
// every data item (an offset and a type) whatever the mode: several bytes
// of record per byte of input.
kivtest::Bytes costOneByteItems(uint64_t size);

// (h) One encoded array nested as deep as the file allows, two bytes a
// level: a class's static values. Accepted. The verifier's walk keeps
// every open level, so the nesting's record must take little more than
// its two bytes.
kivtest::Bytes costNestedArray(uint64_t size);

// (i) One method whose debug-info stream starts a local in the same
// register again and again, four bytes a start. Accepted. Each start ends
// the local before it, so there is one local a start; a printer that keeps
// the locals until the positions are written keeps one record per four
// bytes.
kivtest::Bytes costRestartedLocal(uint64_t size);

// (l) Many debug-info streams, each a long run of local ends on registers
// that rise one by one (three bytes an end) and each named by the code items
// of two methods. Accepted. A stream named twice is kept in its folded form
// for the whole image; a record per register of every fold takes several
// times the stream's bytes.
kivtest::Bytes costManyRegisterStreams(uint64_t size);

// (m) Many long type lists (19 class types each, of which the first 16 are
// the same), each the parameters of one prototype. Accepted. The
// prototypes' order compares lists that agree in their first 16 entries,
// so the verifier makes its table of long lists, a record for each list.
kivtest::Bytes costManyLongLists(uint64_t size);

// (j) One native method whose prototype names one long class type again
// and again: its method descriptor is about (size / 7) x (0.57 size) bytes,
// about 1.06 GB at kHugeDescriptorSize. Accepted. The descriptor is output
// as large as it is; built whole before it is written, it takes as much
// memory, more than a 1 GB address space holds.
kivtest::Bytes costHugeDescriptor(uint64_t size);
inline constexpr uint64_t kHugeDescriptorSize = 115000;

// (k) Two strings of half the file each, their string ids in the wrong
// order. Refused by the cross-item pass, whose log line quotes both: the
// line must be cut, and not built whole first.
kivtest::Bytes costLongStringsOutOfOrder(uint64_t size);

// ---- Archives --------------------------------------------------------------

// (e) An archive of up to 65,535 entries whose first holds a small valid
// image: every entry named "classes.kiv", or every other entry named by a
// name of one hash (32 bytes of "Aa" and "BB" pairs) for the zip reader's
// name table. Names that share a home slot make an open-addressing table
// probe past all the names inserted before: entries squared.
kivtest::Bytes costZipSameNames(uint64_t size);
kivtest::Bytes costZipSameHash(uint64_t size);

// ---- The table -------------------------------------------------------------

struct CostFamily {
    const char* name;      // as the benchmark and the tests name it
    const char* letter;    // its row in the team's list (a to m)
    const char* fileName;  // what the input is called: its suffix decides how the tool reads it
    kivtest::Bytes (*make)(uint64_t size);
    std::vector<std::vector<std::string>> modes;  // the option sets it is measured with
    bool accepted;                                // the tool handles it as a valid file (exit 0)
    uint64_t fixedSize;                           // measured only at this size; 0: at every size
    bool addressLimit;                            // also run under a 1 GB (10^9 bytes) address-space limit
};

const std::vector<CostFamily>& costFamilies();
