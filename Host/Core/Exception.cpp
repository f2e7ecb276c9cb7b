#include "Host/Core/Exception.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace Quilex {

const char* Exception::what() const noexcept {
    if (const std::string* description = boost::get_error_info<TagDescription>(*this)) {
        return description->c_str();
    }
    return "Quilex::Exception";
}

namespace Core {

std::string GetCallStack() {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                         &std::free);
    std::string stack;
    // Frame 0 is this function.
    for (int i = 1; i < count; ++i) {
        stack += symbols ? symbols.get()[i] : "?";
        stack += '\n';
    }
    return stack;
}

void AddStack(boost::exception& e) {
    if (!boost::get_error_info<TagCallStack>(e)) {
        e << TagCallStack(GetCallStack());
    }
}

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
        return current;
    }
    // Outside one, keep at least the description.
    Exception copy;
    copy << TagDescription(GetDescription(e));
    return std::make_exception_ptr(copy);
}

void RethrowException(const std::exception_ptr& e) {
    if (!e) {
        Raise(Exception(), "Rethrow of an empty exception");
    }
    std::rethrow_exception(e);
}

}  // namespace Core
}  // namespace Quilex
