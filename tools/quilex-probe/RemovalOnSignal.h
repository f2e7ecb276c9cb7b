#pragma once
// Removes a named temporary file when the process is ended by a signal.
//
// Output files are unnamed until they are complete wherever the file system allows; where
// it does not, the file needs a name while it is written, and a run stopped by its job
// limit (SIGTERM, SIGINT, SIGHUP, or SIGXFSZ from a file size limit) must not leave it
// behind. While a RemovalOnSignal lives, those signals remove its file and then end the
// process as they would have. A signal the process was started with ignored stays
// ignored. Nothing can run on SIGKILL: only an unnamed file survives that cleanly.
#include <string>

namespace Quilex::Probe {

class RemovalOnSignal {
public:
    explicit RemovalOnSignal(const std::string& path);
    ~RemovalOnSignal();
    RemovalOnSignal(const RemovalOnSignal&) = delete;
    RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;

    // True when the path was registered (a few can be at once; a path too long for the
    // fixed slots is not).
    bool Armed() const { return m_slot >= 0; }

private:
    int m_slot = -1;
};

}  // namespace Quilex::Probe
