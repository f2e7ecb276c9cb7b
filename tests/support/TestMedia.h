#pragma once
// Where tests find their media.
//
//   auto path = test::GeneratedMedia("tiny.mp4");   // made by tests/media/*.list
//   auto real = test::SharedMedia("flv_sample.flv"); // real-world sample, may be absent
//   if (real.empty()) GTEST_SKIP() << "../shared/media is absent";
#include <string>
#include <vector>

namespace test {

// Full path of a generated medium; fails the current test (and returns "") when the
// file is missing, since every list entry is made before the tests run.
std::string GeneratedMedia(const std::string& name);
// Full path of a real-world sample, "" when the shared media folder or file is absent.
std::string SharedMedia(const std::string& name);
// The folder generated media are written to (for tests that make scratch files).
std::string GeneratedMediaDir();
// The built quilex-probe program.
std::string ProbeBinary();
// The built shared libraries: the plug-in and the host layer.
std::string PluginLibrary();
std::string HostLibrary();
// Whole file contents; fails the current test when unreadable.
std::vector<unsigned char> ReadFileBytes(const std::string& path);
// Runs a shell command; returns its exit status and appends its stdout to `out`.
int RunCommand(const std::string& command, std::string* out = nullptr);

}  // namespace test
