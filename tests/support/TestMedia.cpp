/*
 * Resolves the names of test media against folders fixed at compile time, reads whole files and
 * runs shell commands for the tests. A missing generated medium or an unreadable file is recorded
 * as a GoogleTest failure, yet the caller gets an empty result and runs on. A missing shared
 * sample gives only an empty string, so the test can skip itself.
 */
#include "support/TestMedia.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace test {
namespace {
bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

std::string GeneratedMediaDir() { return QUILEX_TEST_MEDIA_DIR; }

std::string GeneratedMedia(const std::string& name) {
    const std::string path = GeneratedMediaDir() + "/" + name;
    if (!IsFile(path)) {
        ADD_FAILURE() << "generated medium missing: " << path
                      << " (run the generate_test_media test or tests/media/generate.sh)";
        return {};
    }
    return path;
}

std::string SharedMedia(const std::string& name) {
    const std::string path = std::string(QUILEX_SHARED_MEDIA_DIR) + "/" + name;
    return IsFile(path) ? path : std::string();
}

std::string ProbeBinary() { return QUILEX_PROBE_BINARY; }
std::string PluginLibrary() { return QUILEX_PLUGIN_LIBRARY; }
std::string HostLibrary() { return QUILEX_HOST_LIBRARY; }

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int RunCommand(const std::string& command, std::string* out) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return -1;
    }
    char buffer[4096];
    size_t n;
    // Reads to the end even when `out` is null, so that the command can't block on a full pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        if (out) {
            out->append(buffer, n);
        }
    }
    const int status = ::pclose(pipe);
    // -1 stands both for a pipe that could not be opened and for a shell stopped by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test
