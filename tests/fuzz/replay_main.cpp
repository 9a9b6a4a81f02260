// The plain program of a fuzz target: runs the target once on every file
// named, and on every file of every directory named (in name order), then
// says how many inputs it ran. Any failure of the target ends the program
// as the failure itself does (a sanitizer report, an abort).
//
// Usage: replay-NAME FILE-OR-DIRECTORY...
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

bool readWhole(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The regular files of a directory, sorted by name; false when it cannot be read.
bool filesOf(const std::string& dirPath, std::vector<std::string>* files) {
    DIR* dir = opendir(dirPath.c_str());
    if (dir == nullptr) return false;
    while (const dirent* e = readdir(dir)) {
        const std::string path = dirPath + "/" + e->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files->push_back(path);
    }
    closedir(dir);
    std::sort(files->begin(), files->end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE-OR-DIRECTORY...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            std::fprintf(stderr, "%s: cannot find %s\n", argv[0], argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            inputs.push_back(argv[i]);
        } else if (!filesOf(argv[i], &inputs)) {
            std::fprintf(stderr, "%s: cannot read the directory %s\n", argv[0], argv[i]);
            return 1;
        }
    }
    std::vector<uint8_t> bytes;
    for (const std::string& path : inputs) {
        if (!readWhole(path, &bytes)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
            return 1;
        }
        // A block of its own, exactly as long as the file, as the fuzzer gives it.
        std::unique_ptr<uint8_t[]> input(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), input.get());
        LLVMFuzzerTestOneInput(input.get(), bytes.size());
    }
    std::printf("%s: ran %zu inputs\n", argv[0], inputs.size());
    return 0;
}
