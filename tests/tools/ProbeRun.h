#pragma once
// Running the built quilex-probe (and ffprobe, for comparison) from the end-to-end tests.
//
//   const auto r = probe::Run("info " + probe::Quote(path));
//   EXPECT_EQ(r.status, 0) << r.err;
//   const auto info = r.Json();
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestMedia.h"

namespace probe {

using nlohmann::json;

// Every command of the tool.
inline const std::vector<std::string> COMMANDS = {"info", "packets", "extract", "nal"};

// Single-quoted for /bin/sh.
inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The lines of a command's output, without their line breaks.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Result {
    int status = -1;  // exit status; -1 when the program died from a signal
    std::string out;
    std::string err;

    // stdout as one JSON document.
    json Json() const {
        json parsed = json::parse(out, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << "stdout is not JSON:\n" << out;
        return parsed;
    }
    // stdout as one JSON document per line.
    std::vector<json> JsonLines() const {
        std::vector<json> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(json::parse(line, nullptr, false));
            EXPECT_FALSE(lines.back().is_discarded()) << "not JSON: " << line;
        }
        return lines;
    }
    // The error object: the last line of stderr.
    json ErrorJson() const {
        std::string last;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) {
                last = line;
            }
        }
        json parsed = json::parse(last, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << "last stderr line is not JSON:\n" << err;
        return parsed;
    }
};

// The name of a new empty file of the test's own, for output to be read back.
inline std::string NewScratchFile() {
    char name[] = "/tmp/quilex-probe-test-XXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        ::close(fd);
    }
    return name;
}

// Runs a shell command line, capturing stdout and stderr apart.
inline Result RunShell(const std::string& command) {
    const std::string errName = NewScratchFile();
    Result result;
    result.status = test::RunCommand(command + " 2>" + Quote(errName), &result.out);
    result.err = ReadText(errName);
    std::filesystem::remove(errName);
    return result;
}

// Runs quilex-probe with `args` (already quoted where needed).
inline Result Run(const std::string& args) {
    return RunShell(Quote(test::ProbeBinary()) + " " + args + " </dev/null");
}

// What a terminal shows of `text`, line by line: "\r" goes back to the start of the line,
// "\n" starts the next one, anything else is written over what is there. Spaces at the
// end of a line do not show.
inline std::vector<std::string> ScreenLines(const std::string& text) {
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (const char c : text) {
        if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else if (column < lines.back().size()) {
            lines.back()[column++] = c;
        } else {
            lines.back() += c;
            ++column;
        }
    }
    for (std::string& line : lines) {
        line.erase(line.find_last_not_of(' ') + 1);
    }
    if (lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// Runs quilex-probe with `args` and its stderr on a terminal, as a person at one sees it
// (stdout goes to `Result::out` as usual). The terminal is a pseudo-terminal in raw mode:
// `Result::err` has the bytes as the program wrote them.
inline Result RunWithTerminalStderr(const std::string& args) {
    const std::string outName = NewScratchFile();
    Result result;
    int terminal = -1;
    int programSide = -1;
    if (::openpty(&terminal, &programSide, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "cannot open a pseudo-terminal";
        return result;
    }
    termios raw{};
    ::tcgetattr(programSide, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(programSide, TCSANOW, &raw);
    const std::string command =
        Quote(test::ProbeBinary()) + " " + args + " >" + Quote(outName) + " </dev/null";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(programSide, STDERR_FILENO);
        ::close(programSide);
        ::close(terminal);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(programSide);
    // Read as it comes, or the program would stop once the terminal's buffer is full; the
    // read fails once the program has closed its side.
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) {
        result.err.append(buffer, static_cast<size_t>(n));
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadText(outName);
    std::filesystem::remove(outName);
    return result;
}

// ffprobe's JSON for `args` (e.g. "-show_streams -count_frames"), on `path`.
inline json FFprobe(const std::string& args, const std::string& path) {
    const Result r = RunShell("ffprobe -v error -of json " + args + " " + Quote(path));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.Json();
}

// Packet count and summed packet duration (seconds) of one stream, as ffprobe reads it.
struct PacketTotals {
    size_t count = 0;
    double duration = 0;
};
inline PacketTotals FFprobePackets(const std::string& path, int stream) {
    const json packets = FFprobe(
        "-select_streams " + std::to_string(stream) + " -show_entries packet=duration_time", path);
    PacketTotals totals;
    for (const json& p : packets.value("packets", json::array())) {
        ++totals.count;
        totals.duration += std::stod(p.value("duration_time", "0"));
    }
    return totals;
}

// A scratch folder of the test's own under the generated media folder, emptied first.
inline std::string ScratchDir(const std::string& name) {
    const std::filesystem::path dir =
        std::filesystem::path(test::GeneratedMediaDir()) / ("probe-scratch-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

}  // namespace probe
