/*
 * Abstract sink with two entry points: one takes a key with a map of named string values, the
 * other a key with two texts. Both are pure virtual, so an implementation must supply both. The
 * inline static strings give callers and implementations one shared spelling of each name.
 */
#pragma once
// Receives events and refusals from pipeline components, for the host's statistics.
#include <map>
#include <string>

#include "Host/Core/RefCount.h"

#pragma GCC visibility push(default)

namespace Quilex {

class ICoreTracker : public virtual IRefCountable {
public:
    static inline const std::string CORE_EVENT_FILE_OPEN = "core_event_file_open";
    static inline const std::string CORE_EXCEPTION_FILE_OPEN = "core_exception_file_open";
    static inline const std::string CORE_FILENAME = "core_filename";
    static inline const std::string CORE_FORMAT_OPENED = "core_format_opened";
    static inline const std::string CORE_STREAMS_FOUND = "core_streams_found";

    virtual void TrackEvent(const std::string& key,
                            const std::map<std::string, std::string>& values) = 0;
    virtual void TrackException(const std::string& key, const std::string& message,
                                const std::string& detail) = 0;
};

}  // namespace Quilex

#pragma GCC visibility pop
