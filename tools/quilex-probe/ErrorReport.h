#pragma once
// How a failure leaves the tool: one JSON object on stderr,
//   {"error": description, "code": TagTranscodingErrorCode or null, "path": source}
// after the tracker's messages and, at glog verbose level 1, the call stack.
#include <exception>
#include <optional>
#include <ostream>
#include <string>

#include "Json.h"
#include "RecordingTracker.h"

namespace Quilex::Probe {

struct FailureInfo {
    std::string description;  // the first line only: call stacks go to the log
    std::optional<int> code;  // TagTranscodingErrorCode when the exception carries one
    std::string callStack;    // TagCallStack, or the rest of a what() text that has one
};

FailureInfo DescribeFailure(const std::exception_ptr& failure);
Json FailureToJson(const FailureInfo& info, const std::string& path);
// Writes the refusals the tracker (may be null) recorded, then the error object as the last
// line of `err`.
void ReportFailure(std::ostream& err, const std::exception_ptr& failure, const std::string& path,
                   const RecordingTracker* tracker);

}  // namespace Quilex::Probe
