#pragma once
// The exception family of the host and its plug-ins, their tags and the throw helpers.
//
// Every error is a Quilex::Exception (std::exception + boost::exception) carrying a fixed
// TagDescription text, the call stack and, where known, file name, stream index, muxer id
// and a transcoding error code. Throw through Core::Raise so that all of these and the
// source location are filled in the same way everywhere:
//
//     Core::Raise(Proc::ParserException() << Proc::TagTranscodingErrorCode(TE_CANT_OPEN_FILE)
//                                         << Core::TagFilename(path),
//                 "Can't open file: unsupported file extension found");
//
// Which type is thrown for what (a caller catching Quilex::Exception gets them all):
//
//   Proc::ParserException      a parser refuses a source (its TagTranscodingErrorCode says
//                              why: see TranscodingErrors), or a seek it cannot serve
//                              (TagFilename and TagStreamIndex name the source and stream)
//   Proc::DVDReaderException   a DVD disc or title cannot be opened or read
//   Proc::SettingsException    a settings value out of range or of the wrong type
//   Core::IOException          reading, seeking or creating a file failed (a parser's
//                              factory gives it TE_IO_FAILURE when it has no code)
//   Core::MemoryException      a buffer or FFmpeg object could not be allocated
//   Core::PropertyException    a description property is missing or of another type
//   Core::MethodIsNotApplicable  a call the object does not offer in its state
//   Core::LogicErrorWithStack  a broken precondition of the code itself (a bug)
#include <boost/exception/all.hpp>
#include <boost/throw_exception.hpp>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <memory>
#include <source_location>
#include <stdexcept>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

namespace Quilex {

class Exception : public virtual std::exception, public virtual boost::exception {
public:
    // The TagDescription text when set, else a generic text.
    const char* what() const noexcept override;
};

// Error codes that a host shows to users for sources it cannot take.
enum TranscodingErrors : int {
    TE_NONE = 0,
    TE_IO_FAILURE = 36,             // I/O failure while creating a parser
    TE_CANT_OPEN_FILE = 37,         // cannot be opened, or extension not supported
    TE_DRM_PROTECTED = 38,          // DRM-protected (M4P)
    TE_NO_INPUT_FORMAT = 39,        // no demuxer recognises the source
    TE_STREAM_INFO_NOT_FOUND = 40,  // stream information could not be found
    TE_DURATION_NOT_DETECTED = 41,  // duration cannot be determined
    TE_STREAM_NOT_WRITABLE = 42,    // no container can carry the stream so that it plays
    TE_NO_PICTURE = 43,             // no picture of the source can be shown (none, or none decodes)
    TE_TIME_LIMIT = 44,             // the source did not open within the time it was given
};

namespace Core {
// The return addresses of a call stack, captured at a throw. Capturing only walks the
// frames; the symbol names are looked up when the stack is turned into text, so code that
// throws and catches on purpose never pays for them.
class CallStack {
public:
    // The caller's stack (the frame of Capture itself left out).
    static CallStack Capture();

    // One frame per line, with symbol names where the executable has them.
    std::string ToString() const;
    bool Empty() const { return m_frames.empty(); }

private:
    std::vector<void*> m_frames;
};

// Boost's diagnostic_information prints tag values through operator<<.
std::ostream& operator<<(std::ostream& out, const CallStack& stack);
}  // namespace Core

using TagDescription = boost::error_info<struct TagDescription_, std::string>;
using TagCallStack = boost::error_info<struct TagCallStack_, Core::CallStack>;

namespace Core {
using TagDescription = Quilex::TagDescription;
using TagCallStack = Quilex::TagCallStack;
using TagFilename = boost::error_info<struct TagFilename_, std::string>;
using TagBlockSize = boost::error_info<struct TagBlockSize_, uint64_t>;

class IOException : public virtual Exception {};
class MemoryException : public virtual Exception {};
class PropertyException : public virtual Exception {};
class MethodIsNotApplicable : public virtual Exception {};

// The current call stack as text, one frame per line, names resolved now.
std::string GetCallStack();

// Attaches TagCallStack (the caller's stack, unresolved) unless the exception already has
// one.
void AddStack(boost::exception& e);

// A std::logic_error whose what() is the text, a line feed and the call stack of its
// throw. The stack is captured at construction and resolved on the first what().
class LogicErrorWithStack : public std::logic_error {
public:
    explicit LogicErrorWithStack(const std::string& text);
    const char* what() const noexcept override;

private:
    struct Message;
    std::shared_ptr<Message> m_message;  // shared: copies of a thrown exception share it
};

// The TagDescription of an exception, or its what() text, or "" for anything else.
std::string GetDescription(const std::exception& e);

// An exception_ptr that rethrows the same dynamic type with all its tags.
std::exception_ptr MakeExceptionPtr(const std::exception& e);
[[noreturn]] void RethrowException(const std::exception_ptr& e);

// Sets TagDescription, adds the call stack and throws with the caller's source location.
template <class E>
[[noreturn]] void Raise(const E& exception, const std::string& description,
                        const std::source_location& where = std::source_location::current()) {
    E e(exception);
    e << TagDescription(description);
    AddStack(e);
    boost::throw_exception(
        e, boost::source_location(where.file_name(), where.line(), where.function_name()));
}
}  // namespace Core

namespace Proc {
using TagStreamIndex = boost::error_info<struct TagStreamIndex_, unsigned>;
using TagMuxerID = boost::error_info<struct TagMuxerID_, std::string>;
using TagTranscodingErrorCode =
    boost::error_info<struct TagTranscodingErrorCode_, TranscodingErrors>;

class ParserException : public virtual Exception {};
class DVDReaderException : public virtual Exception {};
class SettingsException : public virtual Exception {};
}  // namespace Proc

}  // namespace Quilex

#pragma GCC visibility pop
