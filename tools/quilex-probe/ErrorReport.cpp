/*
 * Turns a caught exception into a short description, an optional error code and a call stack, and
 * writes the result as JSON. DescribeFailure rethrows the stored exception to learn its type, and
 * FromException reads the details from it. ReportFailure sends the stack to the log and the rest
 * to the given stream.
 */
#include "ErrorReport.h"

#include <glog/logging.h>

#include "Host/Core/Exception.h"

namespace Quilex::Probe {
namespace {

// Splits "text\nstack..." (the form in which logic errors from the bitstream tools carry
// their call stack) into the text and the rest.
std::pair<std::string, std::string> SplitFirstLine(const std::string& text) {
    // "bad unit\nframe 1" gives "bad unit" and "frame 1"; text without a newline leaves the second
    // part empty.
    const auto newline = text.find('\n');
    if (newline == std::string::npos) {
        return {text, {}};
    }
    return {text.substr(0, newline), text.substr(newline + 1)};
}

FailureInfo FromException(const std::exception& e) {
    FailureInfo info;
    auto [first, rest] = SplitFirstLine(Core::GetDescription(e));
    info.description = first.empty() ? std::string("unknown error") : first;
    info.callStack = rest;
    // A cross-cast: the code and stack are attached through boost::exception, which a plain
    // std::exception lacks, and then the code stays unset.
    if (const auto* tagged = dynamic_cast<const boost::exception*>(&e)) {
        if (const auto* code = boost::get_error_info<Proc::TagTranscodingErrorCode>(*tagged)) {
            info.code = static_cast<int>(*code);
        }
        if (const auto* stack = boost::get_error_info<Core::TagCallStack>(*tagged)) {
            // An attached stack replaces whatever followed the first line.
            info.callStack = stack->ToString();
        }
    }
    return info;
}

}  // namespace

FailureInfo DescribeFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return FromException(e);
    } catch (...) {
        return FailureInfo{"unknown error", std::nullopt, {}};
    }
}

Json FailureToJson(const FailureInfo& info, const std::string& path) {
    Json json;
    json["error"] = info.description;
    json["code"] = info.code ? Json(*info.code) : Json(nullptr);
    json["path"] = path;
    return json;
}

void ReportFailure(std::ostream& err, const std::exception_ptr& failure, const std::string& path,
                   const RecordingTracker* tracker) {
    const FailureInfo info = DescribeFailure(failure);
    if (!info.callStack.empty()) {
        VLOG(1) << "call stack of the failure:\n" << info.callStack;
    }
    if (tracker) {
        for (const std::string& line : tracker->RefusalLines()) {
            err << line << '\n';
        }
    }
    WriteJsonLine(err, FailureToJson(info, path));
    err.flush();
}

}  // namespace Quilex::Probe
