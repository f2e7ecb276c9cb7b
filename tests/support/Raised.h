#pragma once
// What an action raised, for tests that check a refusal:
//
//   EXPECT_EQ(test::RaisedDescription([&] { Parse(bad); }), "Can't find nalu of type 7");
//   const auto e = test::Raised<ParserException>([&] { Open(path); });
//   ASSERT_TRUE(e) << "opened";
//   EXPECT_EQ(test::ErrorCode(*e), TE_CANT_OPEN_FILE);
//
// An exception of another type than the one asked for passes through and fails the test.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "Host/Core/Exception.h"

namespace test {

// A copy of the exception of type E that `action` raised; nullopt when it raised none.
template <class E = Quilex::Exception>
std::optional<E> Raised(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}

// The TagDescription of the Quilex::Exception raised by `action`, or a note that none was.
inline std::string RaisedDescription(const std::function<void()>& action) {
    const auto e = Raised(action);
    return e ? Quilex::Core::GetDescription(*e) : "(no Quilex::Exception)";
}

// The first line of the what() text of the std::logic_error raised by `action` (framing
// errors put their call stack on the lines after it), or a note that none was.
inline std::string RaisedFirstLine(const std::function<void()>& action) {
    const auto e = Raised<std::logic_error>(action);
    if (!e) {
        return "(no std::logic_error)";
    }
    const std::string text = e->what();
    return text.substr(0, text.find('\n'));
}

// The error code an exception carries, TE_NONE when it has none.
inline Quilex::TranscodingErrors ErrorCode(const boost::exception& e) {
    const auto* code = boost::get_error_info<Quilex::Proc::TagTranscodingErrorCode>(e);
    return code ? *code : Quilex::TE_NONE;
}

}  // namespace test
