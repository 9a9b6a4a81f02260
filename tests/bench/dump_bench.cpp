// Throughput of the bytecode listing: builds a large image in which every
// method holds an instruction of every format, payloads and invokes, writes
// it to a temporary file and runs the built kivdump on it with -d, output to
// /dev/null. Reports instruction lines and output bytes per second and the
// child's peak resident memory.
//
// Usage: dump_bench [classes [methods-per-class [runs [image-file]]]]
// (default 1000 100 3; the image is written to a temporary file that is
// removed afterwards, or kept under the given name).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/every_format_code.h"
#include "support/image_builder.h"

namespace {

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
const char* const kLibraryProtos[] = {"()V", "(IJLjava/lang/String;)V", "(Ljava/lang/String;[I)I",
                                      "(ZBSCIJFD)Ljava/lang/Object;"};

std::string libraryMethodName(int k) {
    return "call" + std::to_string(k);
}
kivtest::Proto libraryProto(int k) {
    return protoOf(kLibraryProtos[k % 4]);
}

Image buildImage(int classes, int methodsPerClass) {
    ImageBuilder builder;
    Image image;
    kivtest::ClassDef& library = builder.addClass(kLibrary);
    library.superclass = "Ljava/lang/Object;";
    // Native, so without code; public methods are virtual, and the
    // constructor is direct by its flag.
    for (int k = 0; k < kLibraryMethods; ++k) {
        library.virtualMethod(libraryMethodName(k), libraryProto(k), kAccPublic | kAccNative);
    }
    library.directMethod("<init>", protoOf("()V"), kAccPublic | kAccConstructor | kAccNative);

    for (int c = 0; c < classes; ++c) {
        const std::string cls = "Lbench/pkg" + std::to_string(c % 16) + "/Class" + std::to_string(c) + ";";
        kivtest::ClassDef& def = builder.addClass(cls);
        def.superclass = "Ljava/lang/Object;";
        def.staticField("count", "I");
        def.instanceField("name", "Ljava/lang/String;");
        const FieldRef intField{cls, "count", "I"};
        const FieldRef textField{cls, "name", "Ljava/lang/String;"};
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
            def.directMethod("method" + std::to_string(k), protoOf(k % 2 == 0 ? "()V" : "(IJLjava/lang/String;)V"),
                             kAccPublic | kAccStatic, std::move(m.code));
            image.instructionLines += m.lines;
            ++image.methods;
        }
    }
    image.bytes = builder.build().bytes;
    return image;
}

struct Run {
    double seconds = 0;     // wall-clock time
    double cpuSeconds = 0;  // user and system time of the child
    long maxRssKb = 0;
    int status = -1;
    uint64_t outputBytes = 0;
    uint64_t instructionLines = 0;
};

// Counts the bytes and the instruction lines of a dump read from fd: a line
// that starts with a hex digit and whose first bar is not followed by '['.
void countOutput(int fd, Run* run) {
    std::vector<char> buffer(1 << 20);
    enum { LINE_START, IN_LISTING_LINE, AFTER_BAR, OTHER } state = LINE_START;
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        run->outputBytes += static_cast<uint64_t>(n);
        for (ssize_t k = 0; k < n; ++k) {
            const char ch = buffer[static_cast<size_t>(k)];
            if (ch == '\n') {
                state = LINE_START;
                continue;
            }
            switch (state) {
            case LINE_START:
                state = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') ? IN_LISTING_LINE : OTHER;
                break;
            case IN_LISTING_LINE:
                if (ch == '|') state = AFTER_BAR;
                break;
            case AFTER_BAR:
                if (ch != '[') ++run->instructionLines;
                state = OTHER;
                break;
            case OTHER:
                break;
            }
        }
    }
}

// Runs kivdump with the arguments; its output goes to /dev/null, or is
// counted when `count` is set.
Run runDump(const std::vector<std::string>& args, bool count) {
    int pipeFds[2] = {-1, -1};
    if (count && pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(count ? pipeFds[1] : devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        if (count) {
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(KIVDUMP_BINARY));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KIVDUMP_BINARY, argv.data());
        _exit(127);
    }
    Run run;
    if (count) {
        close(pipeFds[1]);
        countOutput(pipeFds[0], &run);
        close(pipeFds[0]);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.maxRssKb = usage.ru_maxrss;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// The run of least CPU time of `runs` timed runs.
Run bestOf(int runs, const std::vector<std::string>& args) {
    Run best;
    for (int r = 0; r < runs; ++r) {
        const Run run = runDump(args, false);
        if (run.status != 0) {
            std::fprintf(stderr, "kivdump exited with status %d\n", run.status);
            std::exit(1);
        }
        if (r == 0 || run.cpuSeconds < best.cpuSeconds) best = run;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int classes = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int methodsPerClass = argc > 2 ? std::atoi(argv[2]) : 100;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    if (classes <= 0 || methodsPerClass <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: %s [classes [methods-per-class [runs [image-file]]]]\n", argv[0]);
        return 2;
    }

    // The image is built and written by a child, so that this process stays
    // small: a child's peak memory includes what it shared with its parent
    // before exec.
    char tempPath[] = "/tmp/dump-bench-XXXXXX.kiv";
    const bool keep = argc > 4;
    const char* path = keep ? argv[4] : tempPath;
    const int fd = keep ? open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : mkstemps(tempPath, 4);
    if (fd < 0) {
        std::perror(path);
        return 1;
    }
    struct Built {
        uint64_t bytes, methods, instructionLines;
        double seconds;
    } built{};
    int results[2];
    if (pipe(results) != 0) {
        std::perror("pipe");
        return 1;
    }
    const pid_t builder = fork();
    if (builder == 0) {
        const auto buildStart = std::chrono::steady_clock::now();
        const Image image = buildImage(classes, methodsPerClass);
        built = {image.bytes.size(), image.methods, image.instructionLines,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - buildStart).count()};
        const bool written =
            write(fd, image.bytes.data(), image.bytes.size()) == static_cast<ssize_t>(image.bytes.size()) &&
            write(results[1], &built, sizeof built) == static_cast<ssize_t>(sizeof built);
        _exit(written ? 0 : 1);
    }
    close(fd);
    close(results[1]);
    int builderStatus = 0;
    const bool gotResults = read(results[0], &built, sizeof built) == static_cast<ssize_t>(sizeof built);
    waitpid(builder, &builderStatus, 0);
    close(results[0]);
    if (!gotResults || !WIFEXITED(builderStatus) || WEXITSTATUS(builderStatus) != 0) {
        std::fprintf(stderr, "building the image failed\n");
        if (!keep) unlink(path);
        return 1;
    }

    const Run counted = runDump({"-d", path}, true);
    const Run listed = bestOf(runs, {"-d", path});
    const Run plain = bestOf(runs, {path});
    if (!keep) unlink(path);

    const double imageMb = static_cast<double>(built.bytes) / (1 << 20);
    std::printf("image: %.1f MB, %llu methods, %llu instructions (built in %.1f s)\n", imageMb,
                static_cast<unsigned long long>(built.methods),
                static_cast<unsigned long long>(built.instructionLines), built.seconds);
    std::printf("output with -d: %.1f MB, %llu instruction lines\n",
                static_cast<double>(counted.outputBytes) / (1 << 20),
                static_cast<unsigned long long>(counted.instructionLines));
    if (counted.instructionLines != built.instructionLines) {
        std::printf("MISMATCH: %llu instructions built\n", static_cast<unsigned long long>(built.instructionLines));
    }
    const double lines = static_cast<double>(counted.instructionLines);
    std::printf("kivdump -d: %.3f s CPU (%.3f s wall), %.1f M instruction lines/s, %.0f MB/s of output, "
                "peak RSS %.1f MB\n",
                listed.cpuSeconds, listed.seconds, lines / listed.cpuSeconds / 1e6,
                static_cast<double>(counted.outputBytes) / listed.cpuSeconds / (1 << 20),
                static_cast<double>(listed.maxRssKb) / 1024);
    std::printf("kivdump without -d: %.3f s CPU (%.3f s wall), peak RSS %.1f MB\n", plain.cpuSeconds, plain.seconds,
                static_cast<double>(plain.maxRssKb) / 1024);
    std::printf("listing alone: %.1f M instruction lines/s\n", lines / (listed.cpuSeconds - plain.cpuSeconds) / 1e6);
    std::printf("peak RSS over image size: %.1f MB\n", static_cast<double>(listed.maxRssKb) / 1024 - imageMb);
    return counted.status == 0 ? 0 : 1;
}
