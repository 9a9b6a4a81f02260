// What the printers learn of a class_data_item by reading it whole, kept by
// its offset so that an item that many class definitions name is read whole
// once, and each definition then costs only what it prints.
//
// Every printer of a class's data must know first whether all of it can be
// read (a class whose data cannot be read prints a notice and nothing else),
// so each reads the item to its end before it prints from it. The summary of
// that read gives the counts (-h), a mark at the first method (-m, which
// skips the fields) and, under the public-API filter, the runs of members
// that the filter leaves out, so that the class walk jumps over them.
//
// Only the summaries of items of at least 256 bytes are kept, of
// items that do not overlap one kept before (an unverified image may aim
// class definitions anywhere, also into the middle of an item), and only
// runs of at least 64 bytes: a smaller item is read again each time
// (a bounded cost a definition), a shorter run is walked over (at most a
// bounded amount a printed member), and what is kept is a small fraction of
// the bytes of the items kept, which do not overlap. Memory that cannot be
// had for it is a MemoryShortage ("class data summary").
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "model/class_data.h"
#include "model/kiv_format.h"

namespace kiv::tool {

// Whether the public-API filter leaves out a member of these flags: one
// that is neither PUBLIC nor PROTECTED.
inline bool leftOutOfPublicApi(uint32_t memberFlags) {
    return (memberFlags & (model::kAccPublic | model::kAccProtected)) == 0;
}

// Members that the filter leaves out, one after another in one list: the
// offset of the first one's entry in the item, and the mark past the last.
struct LeftOutRun {
    uint32_t start;
    model::ClassDataMark after;
};

struct ClassDataSummary {
    bool readable;                 // every entry can be read; nothing below is set otherwise
    uint32_t length;               // of the item, in bytes
    uint32_t counts[4];            // by list
    model::ClassDataMark methods;  // on the first method, or at the end without methods
    // The item's runs of left-out members, in order: runs[firstRun,
    // firstRun + runCount) of the summaries (none without the filter).
    uint32_t firstRun;
    uint32_t runCount;
};

struct ClassDataSummaries {
    std::map<uint32_t, ClassDataSummary> kept;  // by item offset
    std::vector<LeftOutRun> runs;  // those of the kept summaries, then those of `latest`
    size_t keptRuns = 0;           // the runs of the kept summaries
    ClassDataSummary latest{};  // the summary of the last item not kept
};

// The summary of the class data at an image offset (0: none, readable and
// empty), with the runs of left-out members when `publicApiOnly`; the
// summaries are all made with the same filter. The result lasts until the
// next call.
const ClassDataSummary& summarizeClassData(ClassDataSummaries* summaries, const model::KivImage* image,
                                           uint32_t classDataOff, bool publicApiOnly);

}  // namespace kiv::tool
