#pragma once
// How the library's failures reach Python: a refused source is quilex.RefusedError (an
// OSError) with the error code and path the tool would print, a bad argument is
// ValueError. No C++ exception of any kind gets past a call into the module.
#include <pybind11/pybind11.h>
#include <exception>
#include <optional>
#include <string>

#include "Command.h"

namespace Quilex::Python {

// A source the library refused, as the tool's error object describes it.
class Refusal : public std::exception {
public:
    Refusal(std::string message, std::optional<int> code, std::string path)
        : m_message(std::move(message)), m_code(code), m_path(std::move(path)) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& Message() const { return m_message; }
    std::optional<int> Code() const { return m_code; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_message;
    std::optional<int> m_code;
    std::string m_path;
};

// The Refusal for `failure` (any exception the library or the tool threw) on `path`.
Refusal RefusalOf(const std::exception_ptr& failure, const std::string& path);

// A message of the tool's with its option names as the module's keyword arguments:
// "--max-open-bytes wants ..." -> "max_open_bytes wants ...".
std::string AsKeywordNames(const std::string& message);

// Runs `work` (with or without the GIL: nothing here touches Python until pybind11
// translates the exception) and turns what it throws into a Python exception: UsageError
// into ValueError, pybind11's own exceptions as they are, memory exhaustion into
// MemoryError, anything else into a Refusal of `path`.
template <class Work>
auto Guarded(const std::string& path, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const Probe::UsageError& e) {
        throw pybind11::value_error(AsKeywordNames(e.what()));
    } catch (const pybind11::builtin_exception&) {
        throw;
    } catch (const pybind11::error_already_set&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        throw RefusalOf(std::current_exception(), path);
    }
}

// Makes pybind11 raise quilex.RefusedError for a Refusal. `errors` is the Python module
// that defines the class.
void RegisterRefusalTranslation(const pybind11::module_& errors);

}  // namespace Quilex::Python
