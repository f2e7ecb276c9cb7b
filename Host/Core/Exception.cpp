/*
 * Gives exceptions their text and call stack, and carries them across contexts as exception_ptr.
 * Raise in the header calls AddStack, which captures bare addresses through CallStack::Capture.
 * Names are resolved only when ToString runs. Descriptions travel as TagDescription, which what()
 * and GetDescription both look up first.
 */
#include "Host/Core/Exception.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>

namespace Quilex {

const char* Exception::what() const noexcept {
    // The returned pointer refers to the string inside the tag, so it must not be used after the
    // exception is gone.
    if (const std::string* description = boost::get_error_info<TagDescription>(*this)) {
        return description->c_str();
    }
    return "Quilex::Exception";
}

namespace Core {

namespace {
// Deeper stacks lose their outermost frames.
constexpr int MAX_STACK_FRAMES = 64;
}  // namespace

CallStack CallStack::Capture() {
    void* frames[MAX_STACK_FRAMES];
    const int count = ::backtrace(frames, MAX_STACK_FRAMES);
    CallStack stack;
    // Frame 0 is this function.
    if (count > 1) {
        stack.m_frames.assign(frames + 1, frames + count);
    }
    return stack;
}

std::string CallStack::ToString() const {
    const int count = static_cast<int>(m_frames.size());
    // backtrace_symbols returns one malloc block holding both the pointers and the strings, so a
    // single free releases everything. If it fails, each frame is printed as "?".
    std::unique_ptr<char*, decltype(&std::free)> symbols(
        count > 0 ? ::backtrace_symbols(m_frames.data(), count) : nullptr, &std::free);
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += symbols ? symbols.get()[i] : "?";
        text += '\n';
    }
    return text;
}

std::ostream& operator<<(std::ostream& out, const CallStack& stack) {
    return out << stack.ToString();
}

// Its first line is this function.
std::string GetCallStack() { return CallStack::Capture().ToString(); }

void AddStack(boost::exception& e) {
    // An exception that already has a stack keeps it, so raising it again still shows where it was
    // first thrown.
    if (!boost::get_error_info<TagCallStack>(e)) {
        e << TagCallStack(CallStack::Capture());
    }
}

// Held through a shared_ptr because a once_flag cannot be copied, while a thrown exception must be
// copyable. All copies thus share one resolved text.
struct LogicErrorWithStack::Message {
    std::string text;
    CallStack stack;
    std::once_flag resolved;
    std::string full;
};

LogicErrorWithStack::LogicErrorWithStack(const std::string& text)
    : std::logic_error(text), m_message(std::make_shared<Message>()) {
    m_message->text = text;
    m_message->stack = CallStack::Capture();
}

const char* LogicErrorWithStack::what() const noexcept {
    try {
        // Copies of the exception may be read on several threads at once.
        std::call_once(m_message->resolved, [this] {
            m_message->full = m_message->text + "\n" + m_message->stack.ToString();
        });
        return m_message->full.c_str();
    } catch (...) {
        return std::logic_error::what();  // the text alone when memory runs out
    }
}

// The cast goes sideways from std::exception to boost::exception, and exceptions without a boost
// part fall through to what().
std::string GetDescription(const std::exception& e) {
    if (const auto* be = dynamic_cast<const boost::exception*>(&e)) {
        if (const std::string* description = boost::get_error_info<TagDescription>(*be)) {
            return *description;
        }
    }
    return e.what();
}

std::exception_ptr MakeExceptionPtr(const std::exception& e) {
    // Inside a handler the exception being handled keeps its dynamic type and tags.
    if (std::exception_ptr current = std::current_exception()) {
        // The argument is not looked at in this case, even if it is a different exception from the
        // one being handled.
        return current;
    }
    // Outside one, keep at least the description.
    Exception copy;
    // Only the text survives here; the original type and the other tags are not carried over.
    copy << TagDescription(GetDescription(e));
    return std::make_exception_ptr(copy);
}

void RethrowException(const std::exception_ptr& e) {
    // std::rethrow_exception has undefined behaviour for a null pointer.
    if (!e) {
        Raise(Exception(), "Rethrow of an empty exception");
    }
    std::rethrow_exception(e);
}

}  // namespace Core
}  // namespace Quilex
