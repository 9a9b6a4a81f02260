// Speed of the whole dump. Builds two images with the test image builder
// and runs the built kivdump on each, as a whole process with its output
// going to /dev/null, with -d, with no option (the default dump), with
// -l xml and with -c:
//   - the listing image: every method holds an instruction of every
//     format, payloads and invokes (the listing's own speed);
//   - the mixed image: small methods with fields, catch tables, source
//     positions and local variables, so that member, position, local and
//     catch lines make up a good part of the output.
// For each run it reports the time (user and system time of the process,
// best of the given number of runs, taken in turns with the reference's),
// the output and its rate, the peak resident memory and how far above the
// image's size it lies, and the ratio of the output rate to that of a
// reference formatter: a process that builds as many bytes of lines shaped
// like the listing's into a buffer and writes them to /dev/null, and so
// tells what this machine can format and write. For -c it also gives the
// ratio of its time to that of one zlib adler32 pass over the same file
// (adler32_pass, also a process).
//
// Usage: dump_bench [runs [scale [dir [kivdump...]]]]
// (default 5 1; scale multiplies the number of classes of both images; the
// images are written to a temporary directory and removed afterwards, or
// kept in dir as listing.kiv and mixed.kiv; the kivdump binaries named
// after it are measured one after the other, mode by mode, in place of the
// one built with the benchmark, so that two builds meet the same load).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "child_run.h"
#include "support/every_format_code.h"
#include "support/image_builder.h"
#include "verify/verify.h"

using namespace kiv::model;
using namespace kiv::verify;

namespace {

using kivtest::CodeDef;
using kivtest::FieldRef;
using kivtest::ImageBuilder;
using kivtest::MethodRef;
using kivtest::protoOf;

struct Image {
    kivtest::Bytes bytes;
    uint64_t instructionLines = 0;
    uint64_t methods = 0;
};

// Invokes name methods of one library class: indices of invoked methods are
// 16-bit, and its descriptor sorts before every other class.
const char kLibrary[] = "La/Lib;";
constexpr int kLibraryMethods = 64;
const char* const kLibraryProtos[] = {"()V", "(IJLkarn/lang/String;)V", "(Lkarn/lang/String;[I)I",
                                      "(ZBSCIJFD)Lkarn/lang/Object;"};

std::string libraryMethodName(int k) {
    return "call" + std::to_string(k);
}
kivtest::Proto libraryProto(int k) {
    return protoOf(kLibraryProtos[k % 4]);
}

Image buildListingImage(int classes, int methodsPerClass) {
    ImageBuilder builder;
    Image image;
    kivtest::ClassDef& library = builder.addClass(kLibrary);
    library.superclass = "Lkarn/lang/Object;";
    // Native, so without code; public methods are virtual, and the
    // constructor is direct by its flag.
    for (int k = 0; k < kLibraryMethods; ++k) {
        library.virtualMethod(libraryMethodName(k), libraryProto(k), kAccPublic | kAccNative);
    }
    library.directMethod("<init>", protoOf("()V"), kAccPublic | kAccConstructor | kAccNative);

    for (int c = 0; c < classes; ++c) {
        const std::string cls = "Lbench/pkg" + std::to_string(c % 16) + "/Class" + std::to_string(c) + ";";
        kivtest::ClassDef& def = builder.addClass(cls);
        def.superclass = "Lkarn/lang/Object;";
        def.staticField("count", "I");
        def.instanceField("name", "Lkarn/lang/String;");
        const FieldRef intField{cls, "count", "I"};
        const FieldRef textField{cls, "name", "Lkarn/lang/String;"};
        const std::string text = "text of class " + std::to_string(c);
        for (int k = 0; k < methodsPerClass; ++k) {
            const int first = (c + k) % kLibraryMethods, second = (c * 7 + k) % kLibraryMethods;
            const std::vector<MethodRef> callees = {
                {kLibrary, libraryMethodName(first), libraryProto(first)},
                {kLibrary, libraryMethodName(second), libraryProto(second)},
                {kLibrary, "<init>", protoOf("()V")},
            };
            kivtest::MethodCode m =
                kivtest::everyFormatCode(cls, callees, intField, textField, text, static_cast<uint32_t>(k));
            def.directMethod("method" + std::to_string(k), protoOf(k % 2 == 0 ? "()V" : "(IJLkarn/lang/String;)V"),
                             kAccPublic | kAccStatic, std::move(m.code));
            image.instructionLines += m.lines;
            ++image.methods;
        }
    }
    image.bytes = builder.build().bytes;
    return image;
}

// ---- The mixed image ------------------------------------------------------

// Static library methods that the mixed methods call, of one prototype.
const char kMixedProto[] = "(ILkarn/lang/String;)V";

// The code of one small method: two blocks of eight instructions and a
// return, with a try over both blocks (two typed handlers and a catch-all),
// a source position at every instruction and local variables that start,
// end and start again. The method's arguments lie in the top registers.
CodeDef mixedCode(const MethodRef& callee, const FieldRef& field, const std::string& text, uint32_t salt,
                  uint32_t* pLines) {
    CodeDef code;
    code.registers = 8;
    code.outs = 2;
    std::vector<uint32_t> starts;
    auto insn = [&](std::initializer_list<uint16_t> units) {
        starts.push_back(static_cast<uint32_t>(code.insns.size()));
        code.insns.insert(code.insns.end(), units);
        return starts.back();
    };
    for (int block = 0; block < 2; ++block) {
        insn({static_cast<uint16_t>(0x0012 | ((salt + block) & 7) << 12)});  // const/4 v0
        code.stringAt(insn({0x011a, 0}) + 1, text);                          // const-string v1
        code.fieldAt(insn({0x0260, 0}) + 1, field);                          // sget v2
        insn({0x00d8, 0x0202});                                              // add-int/lit8 v0, v2, #2
        code.methodAt(insn({0x2071, 0, 0x0010}) + 1, callee);                // invoke-static {v0, v1}
        insn({0x030a});                                                      // move-result v3
        insn({0x0338, 0x0004});                                              // if-eqz v3, +4
        insn({0x0190, 0x0302});                                              // add-int v1, v2, v3
    }
    const uint32_t end = insn({0x000e});  // return-void
    *pLines += static_cast<uint32_t>(starts.size());

    code.tries.push_back({starts[1], static_cast<uint16_t>(end - starts[1]), 0});
    code.handlers.push_back({{{"Lkarn/lang/IllegalStateException;", end}, {"Lkarn/io/IOException;", end}}, end});

    kivtest::DebugInfo debug;
    debug.lineStart = 10 + salt % 50;
    debug.parameterNames = {std::string("count"), std::string("label")};
    for (size_t k = 0; k < starts.size(); ++k) {
        debug.position(starts[k], static_cast<int32_t>(debug.lineStart + k + (k > 8 ? 2 : 0)));
        if (k == 0) debug.startLocal(0, "i", "I");
        if (k == 1) debug.startLocal(1, "text", "Lkarn/lang/String;");
        if (k == 2) debug.startLocalExtended(2, "items", "Lkarn/util/List;", "Lkarn/util/List<Lkarn/lang/String;>;");
        if (k == 6) debug.endLocal(1);
        if (k == 9) debug.restartLocal(1);
    }
    code.debugInfo = std::move(debug);
    return code;
}

Image buildMixedImage(int classes, int methodsPerClass) {
    ImageBuilder builder;
    Image image;
    kivtest::ClassDef& library = builder.addClass(kLibrary);
    library.superclass = "Lkarn/lang/Object;";
    for (int k = 0; k < kLibraryMethods; ++k) {
        library.directMethod(libraryMethodName(k), protoOf(kMixedProto), kAccPublic | kAccStatic | kAccNative);
    }

    for (int c = 0; c < classes; ++c) {
        const std::string name = "Mixed" + std::to_string(c);
        const std::string cls = "Lmixed/pkg" + std::to_string(c % 32) + "/" + name + ";";
        kivtest::ClassDef& def = builder.addClass(cls);
        def.superclass = c % 3 == 0 ? "Lkarn/lang/Object;" : "Lmixed/Base;";
        def.interfaces = {"Lkarn/lang/Runnable;", "Lkarn/io/Serializable;"};
        def.sourceFile = name + ".karn";
        def.staticField("COUNT", "I", kAccPublic | kAccFinal);
        def.staticField("NAMES", "[Lkarn/lang/String;", kAccPrivate);
        def.staticField("table" + std::to_string(c % 7), "Lkarn/util/Map;", kAccProtected);
        def.instanceField("size", "J", kAccPrivate);
        def.instanceField("label", "Lkarn/lang/String;", kAccPublic);
        def.instanceField("items", "Lkarn/util/List;", kAccProtected | kAccVolatile);
        const FieldRef field{cls, "COUNT", "I"};
        const std::string text = "label of " + name;
        for (int k = 0; k < methodsPerClass; ++k) {
            const MethodRef callee{kLibrary, libraryMethodName((c + k) % kLibraryMethods), protoOf(kMixedProto)};
            uint32_t lines = 0;
            const bool isStatic = k % 2 == 0;
            CodeDef code = mixedCode(callee, field, text, static_cast<uint32_t>(c + k), &lines);
            const std::string method = (isStatic ? "compute" : "update") + std::to_string(k);
            if (isStatic) {
                def.directMethod(method, protoOf(kMixedProto), kAccPublic | kAccStatic, std::move(code));
            } else {
                def.virtualMethod(method, protoOf(kMixedProto), kAccPublic | kAccFinal, std::move(code));
            }
            image.instructionLines += lines;
            ++image.methods;
        }
        def.virtualMethod("run", protoOf("()V"), kAccPublic | kAccAbstract);
    }
    image.bytes = builder.build().bytes;
    return image;
}

// ---- Running processes ------------------------------------------------------

// What a counted run wrote: its bytes, and for a listing the bytes of each
// kind of line.
struct OutputCount {
    uint64_t bytes = 0;
    uint64_t instructionLines = 0;
    uint64_t instructionBytes = 0;
    uint64_t memberBytes = 0;    // the four lines of a field or method
    uint64_t positionBytes = 0;
    uint64_t localBytes = 0;
    uint64_t catchBytes = 0;     // tries and handlers
    std::string partial;         // a line begun in an earlier block

    uint64_t detailBytes() const { return memberBytes + positionBytes + localBytes + catchBytes; }

    // Counts a block of the output, line by line.
    void add(std::string_view block) {
        bytes += block.size();
        for (size_t nl; (nl = block.find('\n')) != std::string_view::npos; block.remove_prefix(nl + 1)) {
            if (partial.empty()) {
                countLine(block.substr(0, nl));
            } else {
                partial.append(block.substr(0, nl));
                countLine(partial);
                partial.clear();
            }
        }
        partial.append(block);
    }

    void countLine(std::string_view line) {
        const size_t length = line.size() + 1;
        auto startsWith = [&](std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; };
        const char first = line.empty() ? '\0' : line[0];
        if ((first >= '0' && first <= '9') || (first >= 'a' && first <= 'f')) {
            const size_t bar = line.find('|');
            if (bar != std::string_view::npos && bar + 1 < line.size() && line[bar + 1] != '[') {
                ++instructionLines;
                instructionBytes += length;
            }
        } else if (startsWith("    #") || startsWith("      name          : ") ||
                   startsWith("      type          : ") || startsWith("      access        : ")) {
            memberBytes += length;
        } else if (startsWith("        0x")) {
            if (line.find(" line=") != std::string_view::npos) {
                positionBytes += length;
            } else if (line.find(" reg=") != std::string_view::npos) {
                localBytes += length;
            } else {
                catchBytes += length;
            }
        } else if (startsWith("          ")) {
            catchBytes += length;
        }
    }
};

// A program with its arguments, run in the child.
std::function<void()> execOf(const char* program, const std::vector<std::string>& args) {
    return [program, args] { execProgram(program, args); };
}

// The run of least CPU time of `runs` runs (its wall time and peak memory
// with it).
ChildRun bestOf(int runs, const std::function<void()>& body, const char* what) {
    ChildRun best;
    for (int r = 0; r < runs; ++r) {
        const ChildRun run = runChild(body);
        if (run.status != 0) {
            std::fprintf(stderr, "%s exited with status %d\n", what, run.status);
            std::exit(1);
        }
        if (r == 0 || run.cpuSeconds < best.cpuSeconds) best = run;
    }
    return best;
}

// ---- The reference formatter ------------------------------------------------

// Writes `total` bytes of lines shaped like instruction lines to standard
// output through a buffer of its own, formatting each line as plainly as
// such a line can be: the offset and the unit columns in hex, the index,
// a mnemonic, two registers in decimal, a text and its index in hex. It
// decodes and looks up nothing, so it tells at what rate this machine
// builds and writes such text.
struct ReferenceLine {
    std::string_view mnemonic;
    std::string_view text;
    std::string_view kind;
};
constexpr ReferenceLine kReferenceLines[] = {
    {"const-string", "\"label of Mixed1234\"", "string"},
    {"invoke-static", "La/Lib;.call17:(ILkarn/lang/String;)V", "method"},
    {"sget", "Lmixed/pkg3/Mixed1234;.COUNT:I", "field"},
    {"new-instance", "Lkarn/lang/StringBuilder;", "class"},
    {"iget-object", "Lmixed/pkg3/Mixed1234;.label:Lkarn/lang/String;", "field"},
};

char* putReferenceHex(char* p, uint32_t value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (int d = digits - 1; d >= 0; --d) *p++ = kHex[(value >> (4 * d)) & 0xf];
    return p;
}

char* putReferenceDecimal(char* p, uint32_t value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *p++ = digits[--n];
    return p;
}

template <size_t N>
char* putReferenceLiteral(char* p, const char (&literal)[N]) {
    std::memcpy(p, literal, N - 1);
    return p + N - 1;
}

void referenceFormatter(uint64_t total) {
    constexpr size_t kBufferSize = 1 << 17;
    std::vector<char> buffer(kBufferSize);
    char* const begin = buffer.data();
    char* const limit = begin + kBufferSize - 256;
    char* p = begin;
    uint64_t written = 0;
    uint32_t offset = 0x1000;
    for (uint32_t n = 0; written + static_cast<uint64_t>(p - begin) < total; ++n) {
        const ReferenceLine& line = kReferenceLines[n % 5];
        p = putReferenceHex(p, offset, 6);
        *p++ = ':';
        const uint32_t units = 2 + n % 2;
        for (uint32_t u = 0; u < 8; ++u) {
            *p = ' ';
            if (u < units) {
                putReferenceHex(p + 1, ((offset + u) * 0x9e37u) & 0xffff, 4);
            } else {
                std::memset(p + 1, ' ', 4);
            }
            p += 5;
        }
        *p++ = '|';
        p = putReferenceHex(p, n & 0xffff, 4);
        p = putReferenceLiteral(p, ": ");
        std::memcpy(p, line.mnemonic.data(), line.mnemonic.size());
        p += line.mnemonic.size();
        p = putReferenceDecimal(putReferenceLiteral(p, " v"), n % 16);
        p = putReferenceDecimal(putReferenceLiteral(p, ", v"), n % 7);
        p = putReferenceLiteral(p, ", ");
        std::memcpy(p, line.text.data(), line.text.size());
        p += line.text.size();
        p = putReferenceLiteral(p, " // ");
        std::memcpy(p, line.kind.data(), line.kind.size());
        p += line.kind.size();
        *p++ = '@';
        p = putReferenceHex(p, (n * 7) & 0xffff, 4);
        *p++ = '\n';
        offset += 2 * units;
        if (p >= limit) {
            const auto size = static_cast<size_t>(p - begin);
            if (write(STDOUT_FILENO, begin, size) != static_cast<ssize_t>(size)) _exit(1);
            written += size;
            p = begin;
        }
    }
    const auto size = static_cast<size_t>(p - begin);
    if (write(STDOUT_FILENO, begin, size) != static_cast<ssize_t>(size)) _exit(1);
    _exit(0);
}

// ---- The measurements -------------------------------------------------------

struct BuiltFile {
    std::string name;
    std::string path;
    uint64_t bytes = 0, methods = 0, instructionLines = 0;
    bool verified = false;
    double seconds = 0;
};

// Builds an image in a child, so that this process stays small (a child's
// peak memory includes what it shared with its parent before exec), and
// writes it to path.
BuiltFile buildFile(const std::string& name, const std::string& path, const std::function<Image()>& build) {
    struct Result {
        uint64_t bytes, methods, instructionLines;
        int verified;
        double seconds;
    } result{};
    int results[2];
    if (pipe(results) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t builder = fork();
    if (builder == 0) {
        close(results[0]);
        const auto start = std::chrono::steady_clock::now();
        const Image image = build();
        result = {image.bytes.size(), image.methods, image.instructionLines,
                  checkMappedKiv(image.bytes.data(), static_cast<uint32_t>(image.bytes.size())) == 0,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool written =
            fd >= 0 && write(fd, image.bytes.data(), image.bytes.size()) == static_cast<ssize_t>(image.bytes.size()) &&
            close(fd) == 0 && write(results[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
        _exit(written ? 0 : 1);
    }
    close(results[1]);
    const bool got = read(results[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    int status = 0;
    waitpid(builder, &status, 0);
    close(results[0]);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "building the %s image failed\n", name.c_str());
        unlink(path.c_str());
        std::exit(1);
    }
    return BuiltFile{name, path, result.bytes, result.methods, result.instructionLines, result.verified != 0,
                     result.seconds};
}

double megabytes(double bytes) {
    return bytes / (1 << 20);
}

// A size in MB, or in bytes when it is small.
std::string sizeText(uint64_t bytes) {
    char text[32];
    if (bytes < 100000) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", megabytes(static_cast<double>(bytes)));
    }
    return text;
}

// A rate in GB/s, or in MB/s or kB/s when it is small.
std::string rateText(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1e9) {
        std::snprintf(text, sizeof text, "%.2f GB/s", bytesPerSecond / 1e9);
    } else if (bytesPerSecond >= 1e6) {
        std::snprintf(text, sizeof text, "%.0f MB/s", bytesPerSecond / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.0f kB/s", bytesPerSecond / 1e3);
    }
    return text;
}

struct Mode {
    const char* label;
    std::vector<std::string> options;
};

// One row: the mode's time, output, rate, ratio to the reference and
// memory for one binary; returns its time. The first binary's -d output is
// also described by its kinds of lines.
double measureMode(const BuiltFile& file, const Mode& mode, const char* binary, bool first, bool named, int runs) {
    std::vector<std::string> args = mode.options;
    args.push_back(file.path);
    OutputCount count;
    ChildOptions counting;
    counting.pipedStream = STDOUT_FILENO;
    counting.bytes = [&count](const char* data, size_t size) { count.add(std::string_view(data, size)); };
    const ChildRun counted = runChild(execOf(binary, args), counting);
    if (counted.status != 0) {
        std::fprintf(stderr, "kivdump %s exited with status %d\n", mode.label, counted.status);
        std::exit(1);
    }
    if (first && mode.options == std::vector<std::string>{"-d"}) {
        std::printf("(-d: %llu instruction lines%s; member, position, local and catch lines %.1f%% of the output)\n",
                    static_cast<unsigned long long>(count.instructionLines),
                    count.instructionLines == file.instructionLines ? "" : ", MISMATCH",
                    100.0 * static_cast<double>(count.detailBytes()) / static_cast<double>(count.bytes));
    }
    // The tool and the reference take turns, so that both meet the same
    // load on a shared machine; each keeps its best run.
    ChildRun best;
    ChildRun reference;
    const uint64_t bytes = count.bytes;
    for (int r = 0; r < runs; ++r) {
        const ChildRun tool = bestOf(1, execOf(binary, args), "kivdump");
        const ChildRun formatter = bestOf(1, [bytes] { referenceFormatter(bytes); }, "the reference formatter");
        if (r == 0 || tool.cpuSeconds < best.cpuSeconds) best = tool;
        if (r == 0 || formatter.cpuSeconds < reference.cpuSeconds) reference = formatter;
    }
    const double rate = static_cast<double>(bytes) / best.cpuSeconds;
    const double referenceRate = static_cast<double>(bytes) / reference.cpuSeconds;
    const double rss = megabytes(static_cast<double>(best.maxRssKb) * 1024);
    if (named) std::printf("| %s ", binary);
    std::printf("| %s | %s | %.3f s | %s | %s | %.2f | %.1f MB | %+.1f MB |\n", mode.label, sizeText(bytes).c_str(),
                best.cpuSeconds, rateText(rate).c_str(), rateText(referenceRate).c_str(), rate / referenceRate, rss,
                rss - megabytes(static_cast<double>(file.bytes)));
    return best.cpuSeconds;
}

// The rows of one image, mode by mode and within a mode binary by binary;
// then -c against the adler32 pass.
void measureFile(const BuiltFile& file, int runs, const std::vector<const char*>& binaries) {
    std::printf("\n%s image: %.1f MB, %llu methods, %llu instructions, %s by the verifier (built in %.1f s)\n",
                file.name.c_str(), megabytes(static_cast<double>(file.bytes)),
                static_cast<unsigned long long>(file.methods),
                static_cast<unsigned long long>(file.instructionLines),
                file.verified ? "accepted" : "REFUSED", file.seconds);
    const Mode modes[] = {{"-d", {"-d"}}, {"default", {}}, {"-l xml", {"-l", "xml"}}, {"-c", {"-c"}}};
    const bool named = binaries.size() > 1;
    std::printf("| %srun | output | time | output rate | reference rate | ratio | peak RSS | over image |\n",
                named ? "kivdump | " : "");
    std::printf("|%s---|---|---|---|---|---|---|---|\n", named ? "---|" : "");
    std::vector<double> checksumSeconds(binaries.size());
    for (const Mode& mode : modes) {
        for (size_t b = 0; b < binaries.size(); ++b) {
            const double seconds = measureMode(file, mode, binaries[b], b == 0, named, runs);
            if (mode.options == std::vector<std::string>{"-c"}) checksumSeconds[b] = seconds;
        }
    }
    const ChildRun adler = bestOf(runs, execOf(ADLER32_PASS_BINARY, {file.path}), "adler32_pass");
    for (size_t b = 0; b < binaries.size(); ++b) {
        std::printf("-c%s%s: %.3f s, one adler32 pass %.3f s: %.2f times the pass\n", named ? " of " : "",
                    named ? binaries[b] : "", checksumSeconds[b], adler.cpuSeconds,
                    checksumSeconds[b] / adler.cpuSeconds);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const int scale = argc > 2 ? std::atoi(argv[2]) : 1;
    if (runs <= 0 || scale <= 0) {
        std::fprintf(stderr, "usage: %s [runs [scale [dir [kivdump...]]]]\n", argv[0]);
        return 2;
    }
    char temporary[] = "/tmp/dump-bench-XXXXXX";
    const bool keep = argc > 3;
    if (!keep && mkdtemp(temporary) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = keep ? argv[3] : temporary;
    std::vector<const char*> binaries;
    for (int k = 4; k < argc; ++k) binaries.push_back(argv[k]);
    if (binaries.empty()) binaries.push_back(KIVDUMP_BINARY);
    std::printf("kivdump:");
    for (const char* binary : binaries) std::printf(" %s", binary);
    std::printf("; times are user and system time, best of %d runs\n", runs);
    const BuiltFile files[] = {
        buildFile("listing", dir + "/listing.kiv", [scale] { return buildListingImage(1000 * scale, 100); }),
        buildFile("mixed", dir + "/mixed.kiv", [scale] { return buildMixedImage(6000 * scale, 20); }),
    };
    for (const BuiltFile& file : files) measureFile(file, runs, binaries);
    if (!keep) {
        for (const BuiltFile& file : files) unlink(file.path.c_str());
        rmdir(temporary);
    }
    return 0;
}
