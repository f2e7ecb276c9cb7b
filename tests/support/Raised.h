#pragma once
// The description of the library error an action raises, for tests that check the
// exact refusal text: EXPECT_EQ(test::RaisedDescription([&] { Parse(bad); }), "...").
#include <functional>
#include <string>

#include "Host/Core/Exception.h"

namespace test {

// The TagDescription of the Quilex::Exception thrown by `action`, or a note that none was.
inline std::string RaisedDescription(const std::function<void()>& action) {
    try {
        action();
    } catch (const Quilex::Exception& e) {
        return Quilex::Core::GetDescription(e);
    }
    return "(no Quilex::Exception)";
}

}  // namespace test
