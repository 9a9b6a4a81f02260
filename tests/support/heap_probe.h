// The heap that a test program takes through operator new (the standard
// containers, new, std::unique_ptr), counted while a HeapProbe lives, for
// tests of how much a piece of code holds at once; and requests refused on
// demand, for tests of what the code does when memory cannot be had.
//
// heap_probe.cpp replaces the global operator new and delete of the program
// that links it (one test program: link it into no other).
#pragma once

#include <cstddef>

class HeapProbe {
public:
    // Counts from the heap in use now, and refuses nothing.
    HeapProbe();
    ~HeapProbe();
    HeapProbe(const HeapProbe&) = delete;
    HeapProbe& operator=(const HeapProbe&) = delete;

    // The bytes held now above what was held at the start.
    size_t heldBytes() const;
    // The most bytes held at one time above what was held at the start.
    size_t peakBytes() const;
    // From now on, lets `skip` requests of at least `bytes` bytes through
    // and refuses every later one with std::bad_alloc.
    void refuse(size_t bytes, size_t skip = 0);
    // The requests of at least the refused size met so far, let through or
    // refused.
    size_t requestsMet() const;
};
