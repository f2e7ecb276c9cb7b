#pragma once
// A tracker that keeps what the library reports, so that the tool can show the messages
// of a refused source next to its error.
#include <map>
#include <string>
#include <vector>

#include "Host/Core/RefCount.h"
#include "Host/Pipeline/ICoreTracker.h"

namespace Quilex::Probe {

class RecordingTracker : public RefCounted<ICoreTracker> {
public:
    struct Entry {
        bool isException = false;
        std::string key;
        std::string message;                        // exceptions only
        std::string detail;                         // exceptions only
        std::map<std::string, std::string> values;  // events only
    };

    void TrackEvent(const std::string& key,
                    const std::map<std::string, std::string>& values) override;
    void TrackException(const std::string& key, const std::string& message,
                        const std::string& detail) override;

    const std::vector<Entry>& Entries() const { return m_entries; }
    // One readable line per entry, in arrival order, control characters escaped:
    //   tracker: core_exception_file_open: Unsupported format .xyz ()
    //   tracker: core_event_file_open: core_filename=a.mp4 core_format_opened=mp4 ...
    std::vector<std::string> Lines() const;
    // The refusals as a user reads them, without the library's event names, escaped:
    //   the library refused the source: Unsupported format .xyz
    std::vector<std::string> RefusalLines() const;

private:
    std::vector<Entry> m_entries;
};

}  // namespace Quilex::Probe
