/*
 * Supports tests that look inside a ParserFF or at what it reports. A test passes a recording
 * tracker to the opening helper, runs the parser through its re-exported members, then inspects
 * the recorded calls; if opening throws, the last two functions read the tags of the caught
 * exception. The tracker and parser classes are also defined in ParserSupport.h, so a translation
 * unit can include just one of the two headers, and the definitions must stay identical if both
 * end up in one program.
 */
#pragma once
// Helpers for the container parser tests: a tracker that records what it is told, a
// parser that lets tests look at the state the open-time analysis leaves, and the
// tags of a caught exception.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Host/Core/DataInput.h"
#include "Host/Core/Exception.h"
#include "Host/Core/RefCount.h"
#include "Host/Pipeline/ICoreTracker.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"
#include "support/TestMedia.h"

namespace test {

// Keeps copies of the arguments, so a test can check them after the reporting call has returned.
class RecordingTracker : public Quilex::RefCounted<Quilex::ICoreTracker> {
public:
    struct Report {
        std::string key;
        std::string message;
        std::string detail;
    };
    struct Event {
        std::string key;
        std::map<std::string, std::string> values;
    };

    void TrackEvent(const std::string& key,
                    const std::map<std::string, std::string>& values) override {
        events.push_back({key, values});
    }
    void TrackException(const std::string& key, const std::string& message,
                        const std::string& detail) override {
        exceptions.push_back({key, message, detail});
    }

    std::vector<Event> events;
    std::vector<Report> exceptions;
};

// Opens as ParserFF::Create does, keeping the concrete type.
class OpenedParser : public Quilex::Proc::ParserFF {
public:
    using ParserFF::ParserFF;

    // Construction and opening are separate steps: the tracker is set first, then the base class's
    // Open does the work, and its exceptions pass straight to the test.
    static Quilex::SP<OpenedParser> Open(
        const Quilex::SP<Quilex::Core::IDataInput>& input,
        const Quilex::Proc::SettingsParser& settings = {},
        const Quilex::SP<Quilex::ICoreTracker>& tracker = nullptr) {
        auto parser = Quilex::MakeRef<OpenedParser>(tracker);
        parser->ParserFF::Open(input, settings);
        return parser;
    }
    // No tracker is attached here; a test that checks reports has to call Open with one.
    static Quilex::SP<OpenedParser> OpenFile(const std::string& path,
                                             const Quilex::Proc::SettingsParser& settings = {}) {
        return Open(Quilex::Core::DataInputFile::Create(path), settings);
    }

    // The context still belongs to the parser and must not outlive it in a test.
    AVFormatContext* Context() const { return m_formatContext.get(); }

    using ParserFF::DetectOtherInfo;
    using ParserFF::FindOverallStreamDuration;
    using ParserFF::m_firstPacketSeen;
    using ParserFF::m_formatASF;
    using ParserFF::m_formatCodecs;
    using ParserFF::m_formatDAV;
    using ParserFF::m_formatMPEGTS;
    using ParserFF::m_formatName;
    using ParserFF::m_formatSWF;
    using ParserFF::m_formatVOB;
    using ParserFF::m_formatVRO;
    using ParserFF::m_imageContainer;
    using ParserFF::m_invalidStreamIds;
    using ParserFF::m_mainStreams;
    using ParserFF::m_maxStreamDuration;
    using ParserFF::m_minStreamDuration;
    using ParserFF::m_path;
    using ParserFF::m_seekPts;
    using ParserFF::m_streamDurations;
    using ParserFF::m_tempFile;
    using ParserFF::m_tempFileCreated;
    using ParserFF::m_timeShift;
    using ParserFF::m_tsDtsShift;
    using ParserFF::Reopen;
    using ParserFF::TrackStatistics;
};

// The error code of a caught exception, TE_NONE when it has none.
inline Quilex::TranscodingErrors ErrorCode(const boost::exception& e) {
    // The lookup gives null when the tag is absent, so an untagged exception and one tagged
    // TE_NONE look the same to the caller.
    const auto* code = boost::get_error_info<Quilex::Proc::TagTranscodingErrorCode>(e);
    return code ? *code : Quilex::TE_NONE;
}

// Returns a copy, so the text stays valid after the exception is destroyed. A missing description
// comes back as an empty string.
inline std::string Description(const boost::exception& e) {
    const auto* text = boost::get_error_info<Quilex::TagDescription>(e);
    return text ? *text : std::string();
}

}  // namespace test
