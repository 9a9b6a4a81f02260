#include "tool/class_data_summary.h"

#include <iterator>
#include <optional>

#include "platform/memory.h"

namespace kiv::tool {

using namespace kiv::model;
using namespace kiv::platform;

namespace {

// Items of at least this many bytes keep their summaries.
constexpr uint32_t kKeptSummaryBytes = 256;
// Runs of left-out members of at least this many bytes are kept.
constexpr uint32_t kLeftOutRunBytes = 64;

// Reads the item from its first entry to its end into the summary, with the
// runs of left-out members when `publicApiOnly`; false when an entry cannot
// be read.
bool readWhole(ClassDataCursor* cursor, bool publicApiOnly, ClassDataSummary* summary,
               std::vector<LeftOutRun>* runs) {
    for (int l = 0; l < 4; ++l) summary->counts[l] = cursor->counts[l];
    bool methodsMarked = false;
    ClassDataList list = cursor->list;
    std::optional<uint32_t> runStart;
    const auto closeRun = [&](const ClassDataMark& at) {
        if (runStart && at.offset - *runStart >= kLeftOutRunBytes) {
            growFor("class data summary", sizeof(LeftOutRun), [&] { runs->push_back(LeftOutRun{*runStart, at}); });
        }
        runStart.reset();
    };
    while (!cursor->atEnd()) {
        const ClassDataMark here = cursor->mark();
        if (here.list != list) {
            closeRun(here);
            list = here.list;
        }
        uint32_t flags;
        if (cursor->atField()) {
            FieldEntry field;
            if (!cursor->readField(&field)) return false;
            flags = field.accessFlags;
        } else {
            if (!methodsMarked) {
                summary->methods = here;
                methodsMarked = true;
            }
            MethodEntry method;
            if (!cursor->readMethod(&method)) return false;
            flags = method.accessFlags;
        }
        if (!publicApiOnly) continue;
        if (!leftOutOfPublicApi(flags)) {
            closeRun(here);
        } else if (!runStart) {
            runStart = here.offset;
        }
    }
    closeRun(cursor->mark());
    if (!methodsMarked) summary->methods = cursor->mark();
    return true;
}

// Whether the summary of the item [offset, offset + length) is kept: the
// item is large enough and overlaps no item kept before.
bool keepable(const std::map<uint32_t, ClassDataSummary>& kept, uint32_t offset, uint32_t length) {
    if (length < kKeptSummaryBytes) return false;
    const auto next = kept.upper_bound(offset);
    if (next != kept.end() && next->first - uint64_t{offset} < length) return false;
    if (next == kept.begin()) return true;
    const auto before = std::prev(next);
    return uint64_t{before->first} + before->second.length <= offset;
}

}  // namespace

const ClassDataSummary& summarizeClassData(ClassDataSummaries* summaries, const KivImage* image,
                                           uint32_t classDataOff, bool publicApiOnly) {
    if (classDataOff != 0) {
        const auto found = summaries->kept.find(classDataOff);
        if (found != summaries->kept.end()) return found->second;
    }
    // The runs of the last item not kept are not needed any more.
    std::vector<LeftOutRun>& runs = summaries->runs;
    runs.resize(summaries->keptRuns);

    ClassDataSummary summary{};
    summary.firstRun = static_cast<uint32_t>(runs.size());
    ClassDataCursor cursor;
    summary.readable =
        openClassDataAt(&cursor, image, classDataOff) && readWhole(&cursor, publicApiOnly, &summary, &runs);
    if (summary.readable) {
        summary.runCount = static_cast<uint32_t>(runs.size() - summary.firstRun);
        summary.length = cursor.offset();
    } else {
        runs.resize(summaries->keptRuns);
        summary = ClassDataSummary{};
    }
    if (!summary.readable || !keepable(summaries->kept, classDataOff, summary.length)) {
        summaries->latest = summary;
        return summaries->latest;
    }
    const ClassDataSummary& kept = growFor("class data summary", sizeof(ClassDataSummary) + 48,
                                           [&]() -> const ClassDataSummary& {
                                               return summaries->kept.emplace(classDataOff, summary).first->second;
                                           });
    summaries->keptRuns = runs.size();
    return kept;
}

}  // namespace kiv::tool
