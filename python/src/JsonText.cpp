#include "JsonText.h"

namespace Quilex::Python {

pybind11::object LoadJson(const std::string& text) {
    // The tool writes its JSON as valid UTF-8 (bytes that are not are replaced).
    return pybind11::module_::import("json").attr("loads")(pybind11::str(text));
}

}  // namespace Quilex::Python
