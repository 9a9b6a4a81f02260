/*
 * Creates zip archives by running external programs and locates records inside the resulting
 * bytes. The Python route hands its members over through scratch files, while runZip passes its
 * arguments straight to the command; both go through runCommand and turn a nonzero status into an
 * exception with the program's output. The offset helpers build on one another: end record,
 * central header, local header, then data.
 */
#include "support/zip_helpers.h"

#include "io/zip_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

using namespace kiv::io;

namespace {

// Members go to the script as a manifest of "method TAB name TAB offset TAB
// length" lines over one file that holds their data one after another; data
// descriptors come from writing through a stream with no seek.
constexpr const char* kZipScript = R"PY(
import sys, zipfile
out, manifest, data_file, comment_file, descriptors = sys.argv[1:6]

class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()

with open(data_file, 'rb') as d:
    data = d.read()
with open(out, 'wb') as raw:
    target = Unseekable(raw) if descriptors == '1' else raw
    with zipfile.ZipFile(target, 'w') as z:
        with open(manifest, encoding='utf-8') as m:
            for line in m.read().splitlines():
                method, name, offset, length = line.split('\t')
                info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED if method == 'd' else zipfile.ZIP_STORED
                z.writestr(info, data[int(offset):int(offset) + int(length)])
        with open(comment_file, 'rb') as c:
            z.comment = c.read()
)PY";

}  // namespace

// A std::runtime_error from runProgram becomes status -1, and *pOutput then keeps its old content.
// Otherwise it receives all of standard output followed by all of standard error, not the order of
// writing.
int runCommand(const std::vector<std::string>& argv, const std::string& cwd, std::string* pOutput) {
    ToolResult r;
    try {
        r = runProgram(argv, cwd);
    } catch (const std::runtime_error&) {
        return -1;
    }
    if (pOutput != nullptr) *pOutput = r.out + r.err;
    return r.status;
}

void makeZipWithPython(const std::string& path, const std::vector<ZipMember>& members,
                       const ZipBuildOptions& options) {
    std::string scratch = makeTempDir();
    std::string manifest;
    Bytes data;
    for (const ZipMember& m : members) {
        // The offset is the size of data before this member is appended, so the line must be built
        // first: members of 3 and 5 bytes get offsets 0 and 3. A name must hold no tab or line
        // break, since the script splits on both.
        manifest += (m.deflate ? "d\t" : "s\t") + m.name + "\t" + std::to_string(data.size()) + "\t" +
                    std::to_string(m.data.size()) + "\n";
        data.insert(data.end(), m.data.begin(), m.data.end());
    }
    writeFile(scratch + "/manifest", Bytes(manifest.begin(), manifest.end()));
    writeFile(scratch + "/data", data);
    writeFile(scratch + "/comment", options.comment);
    std::string output;
    int status = runCommand({KIV_PYTHON3, "-c", kZipScript, path, scratch + "/manifest",
                             scratch + "/data", scratch + "/comment", options.dataDescriptors ? "1" : "0"},
                            "", &output);
    // Removed before the status check, so that a failed run leaves no scratch directory either.
    removeTree(scratch);
    if (status != 0) throw std::runtime_error("zipfile failed: " + output);
}

void runZip(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv{KIV_ZIP};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    if (runCommand(argv, cwd, &output) != 0) throw std::runtime_error("zip failed: " + output);
}

Bytes noiseBytes(size_t count, uint32_t seed) {
    Bytes out(count);
    // The same seed gives the same bytes. Adding 1 makes seed 0 start from state 1; from state 0
    // the shifts and xors below would yield zeros forever.
    uint32_t x = seed * 2654435761u + 1;
    for (unsigned char& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x >> 24);
    }
    return out;
}

Bytes textBytes(size_t count) {
    static const std::string kLine = "class Lsample/Widget; method draw(II)V registers 4\n";
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(kLine[i % kLine.size()]);
    return out;
}

namespace {

void requireBytes(const Bytes& bytes, size_t offset, size_t width) {
    // The first test keeps the subtraction from wrapping, and comparing widths instead of adding
    // offset + width keeps a huge offset from overflowing into range.
    if (offset > bytes.size() || width > bytes.size() - offset) throw std::out_of_range("field beyond the archive");
}

}  // namespace

uint16_t getU16(const Bytes& bytes, size_t offset) {
    requireBytes(bytes, offset, 2);
    return zipReadU16(bytes.data() + offset);
}

uint32_t getU32(const Bytes& bytes, size_t offset) {
    requireBytes(bytes, offset, 4);
    return zipReadU32(bytes.data() + offset);
}

size_t eocdOffset(const Bytes& zip) {
    // The search runs backwards from the last place where a whole record fits. i starts one above
    // it because the condition decrements before the body runs; an archive shorter than a record
    // starts at 0 and goes straight to the throw.
    for (size_t i = zip.size() >= kZipEocdLength ? zip.size() - kZipEocdLength + 1 : 0; i-- > 0;)
        if (getU32(zip, i) == kZipEocdSignature) return i;
    throw std::runtime_error("no end record");
}

size_t centralHeaderOffset(const Bytes& zip, const std::string& name) {
    size_t eocd = eocdOffset(zip);
    size_t pos = getU32(zip, eocd + kEocdDirOffset);
    for (unsigned i = 0; i < getU16(zip, eocd + kEocdEntries); ++i) {
        uint16_t nameLen = getU16(zip, pos + kCentralNameLen);
        auto nameStart = zip.begin() + static_cast<long>(pos + kZipCentralHeaderLength);
        if (std::string(nameStart, nameStart + nameLen) == name) return pos;
        // The reads at 30 and 32 are the lengths of the extra field and the comment, which follow
        // the name. They still use the old pos, as it changes only once the sum is complete.
        pos += kZipCentralHeaderLength + nameLen + getU16(zip, pos + 30) + getU16(zip, pos + 32);
    }
    throw std::runtime_error("no member " + name);
}

size_t localHeaderOffset(const Bytes& zip, const std::string& name) {
    return getU32(zip, centralHeaderOffset(zip, name) + kCentralLocalOffset);
}

size_t dataOffset(const Bytes& zip, const std::string& name) {
    size_t local = localHeaderOffset(zip, name);
    // The lengths come from the local header, since its extra field may differ in size from the
    // central one.
    return local + kZipLocalHeaderLength + getU16(zip, local + kLocalNameLen) + getU16(zip, local + kLocalExtraLen);
}
