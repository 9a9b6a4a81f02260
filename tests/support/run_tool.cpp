#include "support/run_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string makeTempDir() {
    const char* base = std::getenv("KIV_TMP");
    std::string root = base != nullptr ? base : "/tmp";
    std::filesystem::create_directories(root);
    std::string templ = root + "/kivtest-XXXXXX";
    // mkdtemp replaces the X characters in place, so templ then holds the real path.
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return templ;
}

void removeTree(const std::string& path) {
    std::error_code ec;
    // The error_code form does not throw on a file system error, which matters to fixtures that
    // call this from a destructor.
    std::filesystem::remove_all(path, ec);
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

ToolResult runProgram(const std::vector<std::string>& argvIn, const std::string& cwd, Streams streams) {
    std::string dir = makeTempDir();
    std::string outPath = dir + "/stdout";
    std::string errPath = dir + "/stderr";

    std::vector<std::string> argvStore(argvIn);
    std::vector<char*> argv;
    for (std::string& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipeEnds[2] = {-1, -1};
    if (streams == Streams::kMerged) {
        if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    ToolResult result;
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeEnds[1] >= 0) close(pipeEnds[1]);
    if (rc != 0) {
        if (pipeEnds[0] >= 0) close(pipeEnds[0]);
        removeTree(dir);
        throw std::runtime_error("cannot start " + std::string(argv[0]));
    }
    if (pipeEnds[0] >= 0) {
        char chunk[65536];
        for (;;) {
            const ssize_t n = read(pipeEnds[0], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            result.out.append(chunk, static_cast<size_t>(n));
        }
        close(pipeEnds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
    if (streams == Streams::kApart) {
        result.out = slurp(outPath);
        result.err = slurp(errPath);
    }
    removeTree(dir);
    return result;
}

ToolResult runKivdump(const std::vector<std::string>& args, const std::string& cwd, Streams streams) {
    std::vector<std::string> argv{KIVDUMP_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, cwd, streams);
}
