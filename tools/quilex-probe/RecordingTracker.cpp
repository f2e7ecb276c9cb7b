/*
 * Collects the events and exceptions reported to it as entries in arrival order, and renders them
 * as text on demand. Both renderings read the same list without changing it, so they can be asked
 * for repeatedly and between reports. Escaping is done when a line is built; the entries keep the
 * raw text.
 */
#include "RecordingTracker.h"

#include "Host/Core/PrintableText.h"

namespace Quilex::Probe {

void RecordingTracker::TrackEvent(const std::string& key,
                                  const std::map<std::string, std::string>& values) {
    // Entry is filled by position, so the order of its fields must match here and in
    // TrackException.
    m_entries.push_back(Entry{false, key, {}, {}, values});
}

void RecordingTracker::TrackException(const std::string& key, const std::string& message,
                                      const std::string& detail) {
    m_entries.push_back(Entry{true, key, message, detail, {}});
}

std::vector<std::string> RecordingTracker::Lines() const {
    std::vector<std::string> lines;
    for (const Entry& entry : m_entries) {
        std::string line = "tracker: " + entry.key + ":";
        if (entry.isException) {
            line += " " + entry.message + " (" + entry.detail + ")";
        } else {
            // The map yields its names sorted, so equal events give equal lines.
            for (const auto& [name, value] : entry.values) {
                line += " " + name + "=" + value;
            }
        }
        // Messages and details carry file names and tags: nothing of them may reach a
        // terminal raw.
        lines.push_back(Core::PrintableText(line));
    }
    return lines;
}

std::vector<std::string> RecordingTracker::RefusalLines() const {
    std::vector<std::string> lines;
    for (const Entry& entry : m_entries) {
        if (!entry.isException) {
            continue;
        }
        // The key is left out here, and an empty detail adds no parentheses, unlike in Lines.
        std::string line = "the library refused the source: " + entry.message;
        if (!entry.detail.empty()) {
            line += " (" + entry.detail + ")";
        }
        lines.push_back(Core::PrintableText(line));
    }
    return lines;
}

}  // namespace Quilex::Probe
