#include "support/heap_probe.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// One probe at a time; the counts are kept whether or not one lives.
struct Counts {
    std::atomic<size_t> held{0};      // bytes held now
    std::atomic<size_t> baseline{0};  // held when the probe began
    std::atomic<size_t> peak{0};      // the most held since
    std::atomic<bool> refusing{false};
    std::atomic<size_t> refuseFrom{0};
    std::atomic<size_t> skip{0};
    std::atomic<size_t> met{0};
};

Counts counts;

void* allocate(size_t bytes) {
    if (counts.refusing && bytes >= counts.refuseFrom && counts.met++ >= counts.skip) throw std::bad_alloc();
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    const size_t held = counts.held += malloc_usable_size(p);
    size_t peak = counts.peak;
    while (held > peak && !counts.peak.compare_exchange_weak(peak, held)) {
    }
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    counts.held -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace

HeapProbe::HeapProbe() {
    counts.baseline = counts.held.load();
    counts.peak = counts.held.load();
}

HeapProbe::~HeapProbe() {
    counts.refusing = false;
}

size_t HeapProbe::heldBytes() const {
    return counts.held - counts.baseline;
}

size_t HeapProbe::peakBytes() const {
    return counts.peak - counts.baseline;
}

void HeapProbe::refuse(size_t bytes, size_t skip) {
    counts.refusing = true;
    counts.refuseFrom = bytes;
    counts.skip = skip;
    counts.met = 0;
}

size_t HeapProbe::requestsMet() const {
    return counts.met;
}

void* operator new(size_t bytes) {
    return allocate(bytes);
}
void* operator new[](size_t bytes) {
    return allocate(bytes);
}
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return allocate(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return allocate(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, size_t) noexcept {
    release(p);
}
void operator delete[](void* p, size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
