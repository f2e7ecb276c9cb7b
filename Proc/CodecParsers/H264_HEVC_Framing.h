#pragma once
// Internal to the CodecParsers framing code.
#include <boost/throw_exception.hpp>
#include <source_location>
#include <stdexcept>
#include <string>

#include "Host/Core/Exception.h"

namespace Quilex::Proc::CodecParsers::detail {

// Framing errors are std::logic_error whose message is the text, a line feed and the call
// stack, so that what() shows the text on its first line.
[[noreturn]] inline void RaiseFraming(
    const std::string& text, const std::source_location& where = std::source_location::current()) {
    boost::throw_exception(std::logic_error(text + "\n" + Core::GetCallStack()),
                           boost::source_location(where.file_name(), where.line(),
                                                  where.function_name()));
}

}  // namespace Quilex::Proc::CodecParsers::detail
