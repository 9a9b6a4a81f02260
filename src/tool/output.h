// The output writer: every result of a dump goes through it.
//
// The writer owns one large buffer. The printers build their text straight
// into it, through a cursor at room they ask for or by appending pieces, and
// it hands the buffer on only when it is full and at the end, in large
// blocks: to a file descriptor with write(2) (standard output for the tool;
// short writes are continued and interrupted ones retried), or to a stdio
// stream for a caller that runs the dump in process (a test, a harness),
// one fwrite per block. A text of half the buffer or more goes out
// straight after what is buffered, so output of any length comes out whole
// and in order. Nothing is written per line or per piece.
//
// A write that fails is remembered with its error number, and whatever
// comes after it is dropped; finish() tells of it once, at the end. (A
// descriptor whose reader has gone raises SIGPIPE in write(2) as usual.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/diagnostics.h"
#include "tool/put_text.h"

namespace kiv::tool {

struct OutputWriter {
    static constexpr size_t kBufferSize = 256 * 1024;
    // The most room that one reserve() may ask for.
    static constexpr size_t kMaxReserve = 4096;

    // Output to an open file descriptor, which the writer does not close.
    explicit OutputWriter(int descriptor);
    // Output to a stdio stream, which the writer does not close; finish()
    // flushes it.
    explicit OutputWriter(FILE* stream);
    // Hands on what is still buffered; a failure there is not reported (call
    // finish() to learn of it).
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // Room for n bytes (n at most kMaxReserve) at the returned cursor;
    // commit takes the position the cursor reached.
    char* reserve(size_t n) {
        if (static_cast<size_t>(pLimit - pNext) < n) makeRoom();
        return pNext;
    }
    void commit(char* p) { pNext = p; }

    void append(const char* text, size_t n) {
        if (n <= static_cast<size_t>(pLimit - pNext)) {
            copyText(pNext, text, n);
            pNext += n;
        } else {
            appendLong(text, n);
        }
    }
    void add(std::string_view text) { append(text.data(), text.size()); }
    // A literal: its length is known here, so the copy is a fixed move.
    template <size_t N>
    void add(const char (&literal)[N]) {
        commit(putLiteral(reserve(N - 1), literal));
    }
    void add(char c) { *reserve(1) = c; ++pNext; }
    // "%d" of a number.
    void addDecimal(int64_t value) { commit(putDecimal(reserve(kNumberRoom), value)); }
    // Lower-case hex of value, at least minDigits digits ("%0Nx", "%x" for 1).
    void addHex(uint64_t value, int minDigits) { commit(putHexAtLeast(reserve(kNumberRoom), value, minDigits)); }
    // printf-style, for the rare lines that are not built by hand.
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Hands on everything buffered (and flushes a stream). False when any
    // write so far failed; error() then gives the first failure's error
    // number. The writer can go on being used.
    bool finish();
    int error() const { return errorNumber; }

    // Hands on everything buffered, so that what comes next on another
    // stream (a diagnostic) follows it.
    void flush();
    // The flush for standard error's order: this writer's flush.
    platform::ResultsFlush resultsFlush() {
        return {[](void* self) { static_cast<OutputWriter*>(self)->flush(); }, this};
    }

private:
    // Hands the buffer on and empties it.
    void makeRoom();
    void appendLong(const char* text, size_t n);
    // Writes n bytes to the destination, unless a write failed before.
    void deliver(const char* bytes, size_t n);

    std::unique_ptr<char[]> pBuffer;
    char* pNext;
    char* pLimit;
    int descriptor = -1;
    FILE* pStream = nullptr;
    bool failed = false;
    int errorNumber = 0;
};

}  // namespace kiv::tool
