// Cost of the crafted inputs (tests/support/cost_families.h): for each
// family and each of its modes, at sizes growing fourfold, runs the built
// kivdump as a whole process with its output going to /dev/null and
// reports its time per MB of input (user and system time of the process,
// best of the given number of runs), how that grows from size to size, its
// peak resident memory above the input's size and the bytes it wrote to
// standard error, as a Markdown table. A row is marked where it breaks the
// goals: time per MB that grows more than 2.5 times while the input grows
// four times, peak memory above twice the input plus 32 MB (or growing by
// more than two bytes per byte of input between the two largest sizes), an
// exit status other than the family's (0 for a file the tool accepts, 1 for
// a refused one; a signal counts as 128 + its number), or more than 16 kB
// on standard error.
//
// A run that takes longer than the timeout (CPU time, or twice it in wall
// time) is killed and shown as ">N s"; the family's larger sizes are then
// skipped in that mode. The family of one fixed size is measured at that
// size only, and, where it asks for it, once more under a 1 GB (10^9
// bytes) limit of the address space.
//
// Usage: cost_bench [--runs N] [--sizes 64k,256k,1M,4M] [--timeout seconds]
//                   [--kivdump path] [--keep dir] [--build-only] [family...]
// (families by name or by letter, all by default; sizes in bytes with an
// optional k or M suffix of 1024 and 1048576; --keep writes the inputs to
// dir and leaves them there; --build-only writes them and measures nothing)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_run.h"
#include "support/cost_families.h"
#include "support/run_tool.h"

namespace {

constexpr double kMegabyte = 1e6;
constexpr rlim_t kAddressLimit = 1000 * 1000 * 1000;
constexpr uint64_t kStderrLimit = 16 * 1024;
constexpr double kRepeatBelowSeconds = 5;  // a slower run is not repeated

struct Options {
    int runs = 3;
    std::vector<uint64_t> sizes = {64 << 10, 256 << 10, 1 << 20, 4 << 20};
    double timeout = 60;
    std::string kivdump = KIVDUMP_BINARY;
    std::string keep;
    bool buildOnly = false;
    std::vector<std::string> families;
};

struct Run {
    double cpuSeconds = 0;
    long maxRssKb = 0;
    int status = -1;  // exit status, or 128 + signal
    uint64_t stderrBytes = 0;
    bool timedOut = false;
};

// One run of the tool on path, standard output to /dev/null and standard
// error counted through a pipe.
Run runTool(const Options& options, const std::vector<std::string>& mode, const std::string& path,
            bool addressLimit) {
    std::vector<std::string> args = mode;
    args.push_back(path);
    Run run;
    ChildOptions child;
    child.pipedStream = STDERR_FILENO;
    child.bytes = [&run](const char*, size_t size) { run.stderrBytes += size; };
    child.wallLimitSeconds = 2 * options.timeout;
    const ChildRun done = runChild(
        [&] {
            const auto cpuLimit = static_cast<rlim_t>(std::ceil(options.timeout));
            const struct rlimit cpu = {cpuLimit, cpuLimit + 1};
            setrlimit(RLIMIT_CPU, &cpu);
            if (addressLimit) {
                const struct rlimit as = {kAddressLimit, kAddressLimit};
                setrlimit(RLIMIT_AS, &as);
            }
            execProgram(options.kivdump, args);
        },
        child);
    run.cpuSeconds = done.cpuSeconds;
    run.maxRssKb = done.maxRssKb;
    run.status = done.status;
    run.timedOut = done.killed || done.status == 128 + SIGXCPU || run.cpuSeconds >= options.timeout;
    return run;
}

// The run of least CPU time; a timed-out or slow run is not repeated.
Run bestRun(const Options& options, const std::vector<std::string>& mode, const std::string& path,
            bool addressLimit) {
    Run best;
    for (int r = 0; r < options.runs; ++r) {
        const Run run = runTool(options, mode, path, addressLimit);
        if (r == 0 || run.cpuSeconds < best.cpuSeconds) best = run;
        if (run.timedOut || run.cpuSeconds > kRepeatBelowSeconds) break;
    }
    return best;
}

// Makes the family's input in a child, so that this process stays small:
// a child's peak memory counts what it shared with its parent before exec.
bool buildInput(const CostFamily& family, uint64_t size, const std::string& path) {
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        try {
            writeFile(path, family.make(size));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s at %llu bytes: %s\n", family.name, static_cast<unsigned long long>(size),
                         e.what());
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint64_t fileSize(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    const off_t size = lseek(fd, 0, SEEK_END);
    close(fd);
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

std::string sizeText(uint64_t bytes) {
    char text[32];
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) {
        std::snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>(bytes >> 20));
    } else if (bytes >= 1024 && bytes % 1024 == 0) {
        std::snprintf(text, sizeof text, "%llu KiB", static_cast<unsigned long long>(bytes >> 10));
    } else if (bytes >= 1000) {
        std::snprintf(text, sizeof text, "%.0f kB", static_cast<double>(bytes) / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    }
    return text;
}

std::string modeText(const std::vector<std::string>& mode) {
    if (mode.empty()) return "default";
    std::string text;
    for (const std::string& m : mode) {
        if (!text.empty()) text += ' ';
        text += m;
    }
    text.insert(text.begin(), '`');
    text += '`';
    return text;
}

// One measured size of a row.
struct Cell {
    uint64_t inputBytes = 0;
    Run run;
    bool measured = false;
};

double perMegabyteMs(const Cell& cell) {
    return cell.run.cpuSeconds * 1e3 / (static_cast<double>(cell.inputBytes) / kMegabyte);
}

double overInputMb(const Cell& cell) {
    return (static_cast<double>(cell.run.maxRssKb) * 1024 - static_cast<double>(cell.inputBytes)) / kMegabyte;
}

bool memoryBreaks(const Cell& cell) {
    return static_cast<double>(cell.run.maxRssKb) * 1024 > 2.0 * static_cast<double>(cell.inputBytes) + 32 * kMegabyte;
}

struct Row {
    std::string family;
    std::string mode;
    std::vector<Cell> cells;  // by size; a fixed-size family fills the first
    int expectedStatus = 0;
};

// What the table's last columns show of a row.
struct RowSummary {
    std::string growth = "–";        // time per MB, the largest size over the smallest
    std::string memorySlope = "–";   // peak memory added per byte of input, between the two largest sizes
    std::string stderrText, exitText;  // of the largest size that ran to its end
    std::string goals;
};

// The goals a row breaks: time per MB that grows faster than 2.5 times a
// fourfold growth of the input (or a timeout); peak memory above twice the
// input plus 32 MB at some size, or growing by more than two bytes per byte
// of input between the two largest sizes (a megabyte apart at least), so
// that it will at a larger one;
// another exit status; a flood on standard error.
RowSummary summarize(const Row& row, double timeout) {
    RowSummary summary;
    const Cell* first = nullptr;
    const Cell* last = nullptr;
    const Cell* previous = nullptr;   // the completed size before `completed`
    const Cell* completed = nullptr;  // the largest completed size
    bool time = false, memory = false, timedOut = false, status = false, stderrFlood = false;
    for (const Cell& cell : row.cells) {
        if (!cell.measured) continue;
        if (first == nullptr) first = &cell;
        last = &cell;
        if (cell.run.stderrBytes > kStderrLimit) stderrFlood = true;
        if (cell.run.timedOut) {
            timedOut = true;
            continue;
        }
        if (memoryBreaks(cell)) memory = true;
        if (cell.run.status != row.expectedStatus) status = true;
        // A family at its largest input (an archive of the most entries)
        // repeats it at the larger sizes: the same input has no growth to allow for.
        if (completed != nullptr && cell.inputBytes > completed->inputBytes) {
            const double inputGrowth =
                static_cast<double>(cell.inputBytes) / static_cast<double>(completed->inputBytes);
            const double allowed = std::pow(2.5, std::log(inputGrowth) / std::log(4.0));
            if (perMegabyteMs(*completed) > 0 && perMegabyteMs(cell) / perMegabyteMs(*completed) > allowed) {
                time = true;
            }
        }
        previous = completed;
        completed = &cell;
    }
    char text[48];
    if (first != nullptr && last != first && !first->run.timedOut && perMegabyteMs(*first) > 0) {
        if (last->run.timedOut) {
            const double atLeast = timeout * 1e3 / (static_cast<double>(last->inputBytes) / kMegabyte);
            std::snprintf(text, sizeof text, "> %.0fx", atLeast / perMegabyteMs(*first));
        } else {
            std::snprintf(text, sizeof text, "%.1fx", perMegabyteMs(*last) / perMegabyteMs(*first));
        }
        summary.growth = text;
    }
    // Below a megabyte apart, the pages the process touches anyway blur the slope.
    if (previous != nullptr && completed->inputBytes >= previous->inputBytes + (1 << 20)) {
        const double slope = (static_cast<double>(completed->run.maxRssKb) - static_cast<double>(previous->run.maxRssKb)) *
                             1024 / (static_cast<double>(completed->inputBytes) - static_cast<double>(previous->inputBytes));
        std::snprintf(text, sizeof text, "%.1f", slope);
        summary.memorySlope = text;
        if (slope > 2.0) memory = true;
    }
    if (completed != nullptr) {
        summary.stderrText = sizeText(completed->run.stderrBytes);
        summary.exitText = std::to_string(completed->run.status);
    }

    std::vector<std::string> broken;
    if (time) broken.push_back("time");
    if (timedOut) {
        std::string limit = ">";
        limit += std::to_string(static_cast<int>(timeout));
        limit += " s";
        broken.push_back(std::move(limit));
    }
    if (memory) broken.push_back("memory");
    if (status) broken.push_back("exit");
    if (stderrFlood) broken.push_back("stderr");
    if (broken.empty()) {
        summary.goals = "ok";
        return summary;
    }
    summary.goals = "**breaks:";
    for (size_t i = 0; i < broken.size(); ++i) {
        summary.goals += i == 0 ? " " : ", ";
        summary.goals += broken[i];
    }
    summary.goals += "**";
    return summary;
}

std::string cellText(const Cell& cell, double timeout) {
    if (!cell.measured) return "";
    char text[96];
    if (cell.run.timedOut) {
        std::snprintf(text, sizeof text, ">%d s", static_cast<int>(timeout));
    } else {
        std::snprintf(text, sizeof text, "%.1f ms · %+.0f MB", perMegabyteMs(cell), overInputMb(cell));
    }
    return text;
}

void printTable(const Options& options, const std::vector<Row>& rows) {
    std::printf("\nEach size: time per MB of input (user + system, best of %d runs) · peak resident memory above\n"
                "the input. Growth: time per MB at the largest size over the smallest. Memory per byte: peak\n"
                "memory added per byte of input between the two largest sizes (the mapped input is one).\n"
                "Stderr and exit: at the largest size that ran to its end.\n\n",
                options.runs);
    std::printf("| family | mode |");
    for (uint64_t size : options.sizes) std::printf(" %s |", sizeText(size).c_str());
    std::printf(" growth | memory per byte | stderr | exit | goals |\n|---|---|");
    for (size_t i = 0; i < options.sizes.size(); ++i) std::printf("---|");
    std::printf("---|---|---|---|---|\n");
    for (const Row& row : rows) {
        std::printf("| %s | %s |", row.family.c_str(), row.mode.c_str());
        for (const Cell& cell : row.cells) std::printf(" %s |", cellText(cell, options.timeout).c_str());
        const RowSummary summary = summarize(row, options.timeout);
        std::printf(" %s | %s | %s | %s | %s |\n", summary.growth.c_str(), summary.memorySlope.c_str(),
                    summary.stderrText.c_str(), summary.exitText.c_str(), summary.goals.c_str());
    }
}

uint64_t parseSize(const char* text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end == 'k' || *end == 'K') return value << 10;
    if (*end == 'm' || *end == 'M') return value << 20;
    return value;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--runs" && hasValue) {
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--sizes" && hasValue) {
            options.sizes.clear();
            for (char* part = std::strtok(argv[++i], ","); part != nullptr; part = std::strtok(nullptr, ","))
                options.sizes.push_back(parseSize(part));
        } else if (arg == "--timeout" && hasValue) {
            options.timeout = std::atof(argv[++i]);
        } else if (arg == "--kivdump" && hasValue) {
            options.kivdump = argv[++i];
        } else if (arg == "--keep" && hasValue) {
            options.keep = argv[++i];
        } else if (arg == "--build-only") {
            options.buildOnly = true;
        } else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "cost_bench: unknown option %s\n", arg.c_str());
            std::exit(2);
        } else {
            options.families.push_back(arg);
        }
    }
    return options;
}

bool wanted(const Options& options, const CostFamily& family) {
    if (options.families.empty()) return true;
    for (const std::string& f : options.families)
        if (f == family.name || f == family.letter) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    const std::string dir = options.keep.empty() ? makeTempDir() : options.keep;
    std::vector<Row> rows;
    for (const CostFamily& family : costFamilies()) {
        if (!wanted(options, family)) continue;
        const std::vector<uint64_t> sizes =
            family.fixedSize != 0 ? std::vector<uint64_t>{family.fixedSize} : options.sizes;
        std::vector<std::string> paths;
        std::vector<uint64_t> inputBytes;
        for (uint64_t size : sizes) {
            const std::string path = dir + "/" + family.name + "-" + std::to_string(size) + "-" + family.fileName;
            if (!buildInput(family, size, path)) return 1;
            paths.push_back(path);
            inputBytes.push_back(fileSize(path));
            std::fprintf(stderr, "built %s: %llu bytes\n", path.c_str(),
                         static_cast<unsigned long long>(inputBytes.back()));
        }
        if (options.buildOnly) continue;

        std::vector<std::pair<std::vector<std::string>, bool>> runs;  // mode, address limit
        for (const std::vector<std::string>& mode : family.modes) {
            runs.push_back({mode, false});
            if (family.addressLimit) runs.push_back({mode, true});
        }
        for (const auto& [mode, addressLimit] : runs) {
            Row row;
            row.family = std::string(family.letter) + " " + family.name;
            row.mode = modeText(mode);
            if (family.fixedSize != 0) row.mode += ", " + sizeText(inputBytes[0]);
            if (addressLimit) row.mode += ", 1 GB address space";
            row.expectedStatus = family.accepted ? 0 : 1;
            row.cells.resize(options.sizes.size());
            for (size_t s = 0; s < sizes.size(); ++s) {
                Cell& cell = row.cells[s];
                cell.inputBytes = inputBytes[s];
                cell.run = bestRun(options, mode, paths[s], addressLimit);
                cell.measured = true;
                std::fprintf(stderr, "%s %s %s: %.3f s, peak %.1f MB, exit %d, stderr %llu B%s\n", family.name,
                             row.mode.c_str(), sizeText(inputBytes[s]).c_str(), cell.run.cpuSeconds,
                             static_cast<double>(cell.run.maxRssKb) * 1024 / kMegabyte, cell.run.status,
                             static_cast<unsigned long long>(cell.run.stderrBytes),
                             cell.run.timedOut ? " (timed out)" : "");
                if (cell.run.timedOut) break;
            }
            rows.push_back(std::move(row));
        }
        if (options.keep.empty()) {
            for (const std::string& path : paths) unlink(path.c_str());
        }
    }
    if (options.keep.empty()) removeTree(dir);
    if (!options.buildOnly) printTable(options, rows);
    return 0;
}
