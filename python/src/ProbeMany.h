#pragma once
// quilex.probe_many(): many sources described by the info command's batch (worker
// threads, input order, a time limit per source), the lines handed to Python as they are
// written, without the GIL held by any of the work.
#include <pybind11/pybind11.h>

namespace Quilex::Python {

void BindProbeMany(pybind11::module_& module);

}  // namespace Quilex::Python
