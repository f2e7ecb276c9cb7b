#pragma once
// The tool's JSON text as Python objects, read by the standard json module: exactly what
// a program gets from json.loads() of the tool's output line.
#include <pybind11/pybind11.h>
#include <string>

namespace Quilex::Python {

// Needs the GIL.
pybind11::object LoadJson(const std::string& text);

}  // namespace Quilex::Python
