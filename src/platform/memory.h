// Memory that cannot be had: the one policy of the whole tree.
//
// Memory comes from the standard library (containers, new, std::unique_ptr),
// which throws std::bad_alloc when it cannot be had; no code tests a result
// for null. A request whose size the input decides (a table sized by a count
// in the file, a text as long as a name) says what it is for, through
// growFor() or by throwing a MemoryShortage, so that the line that reports
// it can name what could not be had.
//
// The handling of one file catches the failure where that file's work
// begins and reports it there, once: the verifier with its own log text,
// the per-file driver with "ERROR: unable to allocate <what> (<n> bytes)"
// or, for a request that named nothing, "ERROR: out of memory"; the file
// fails and the next one is handled. Every resource has an owner with a
// destructor, so a failure anywhere leaks nothing and leaves no file
// behind. No input and no memory limit ends the process.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>

namespace kiv::platform {

// The failure of a request that said what it was for.
class MemoryShortage : public std::bad_alloc {
public:
    MemoryShortage(const char* what, size_t bytes) : pWhat_(what), bytes_(bytes) {}
    const char* what() const noexcept override { return pWhat_; }
    // How many bytes were asked for.
    size_t bytes() const noexcept { return bytes_; }

private:
    const char* pWhat_;
    size_t bytes_;
};

// Runs grow(), a request of about `bytes` bytes for `what`; a failure of
// it (std::bad_alloc, or std::length_error for a size no container can
// hold) becomes a MemoryShortage naming `what`.
template <typename Grow>
decltype(auto) growFor(const char* what, size_t bytes, Grow&& grow) {
    try {
        return grow();
    } catch (const MemoryShortage&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw MemoryShortage(what, bytes);
    } catch (const std::length_error&) {
        throw MemoryShortage(what, bytes);
    }
}

// Runs grow(), a request of a fixed or bounded size whose failure the design
// answers with a failure result and no message (the zip reader's buffers):
// true when the memory was had, false when it could not be.
template <typename Grow>
bool tryGrow(Grow&& grow) {
    try {
        grow();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace kiv::platform
