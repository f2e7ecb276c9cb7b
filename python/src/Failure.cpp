/*
 * Carries failures of the library and the command tool over into Python. RefusalOf condenses a
 * caught exception into a Refusal, which travels as a plain C++ exception until the translator
 * installed by RegisterRefusalTranslation builds the Python object from it. AsKeywordNames serves
 * the other route, where a usage message ends up in a ValueError.
 */
#include "Failure.h"

#include <cctype>

#include "ErrorReport.h"

namespace Quilex::Python {

std::string AsKeywordNames(const std::string& message) {
    std::string text;
    bool inName = false;
    for (size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        // A name starts only at the beginning of the text or after a space or a single quote, so
        // "a--b" stays as it is.
        const bool startsName = c == '-' && i + 2 < message.size() && message[i + 1] == '-' &&
                                std::islower(static_cast<unsigned char>(message[i + 2])) &&
                                (i == 0 || message[i - 1] == ' ' || message[i - 1] == '\'');
        if (startsName) {
            inName = true;
            ++i;  // both dashes go
            continue;
        }
        if (inName && c == '-') {
            text += '_';
            continue;
        }
        // Anything but a lowercase letter or a dash ends the name, so later dashes are kept:
        // "--jobs 1-2" gives "jobs 1-2".
        inName = inName && (std::islower(static_cast<unsigned char>(c)) || c == '-');
        text += c;
    }
    return text;
}

Refusal RefusalOf(const std::exception_ptr& failure, const std::string& path) {
    const Probe::FailureInfo info = Probe::DescribeFailure(failure);
    return Refusal(info.description, info.code, path);
}

void RegisterRefusalTranslation(const pybind11::module_& errors) {
    namespace py = pybind11;
    // Kept by the translator for the life of the process; the class never changes.
    static const py::handle refusedError = py::object(errors.attr("RefusedError")).release();
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) {
                // Only Refusal is caught below. Another exception leaves the lambda, and pybind11
                // then offers it to the next translator.
                std::rethrow_exception(failure);
            }
        } catch (const Refusal& refusal) {
            py::object code = refusal.Code() ? py::object(py::int_(*refusal.Code())) : py::none();
            // Invalid UTF-8 in a message (a file name, a tag) is replaced, not an error.
            const auto text = [](const std::string& bytes) {
                return py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                    bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
            };
            py::object error = refusedError(text(refusal.Message()), code, text(refusal.Path()));
            PyErr_SetObject(refusedError.ptr(), error.ptr());
        }
    });
}

}  // namespace Quilex::Python
