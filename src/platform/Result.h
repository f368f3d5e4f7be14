// The core's one error vocabulary: what an operation came to, as a kind (the system's small
// integers where it defines them, as an enum whose first value, zero, is success) and, when it
// is not a success, the reason in plain words for the log. Exceptions stay inside the zip
// reader and the file class, caught at their boundary; functions that can only succeed
// return nothing.
//
// A plain value; any thread may use its own.
#pragma once

#include <string>
#include <utility>

namespace platform {

template <typename Kind>
struct Result {
  Kind kind{};
  std::string reason;  // empty for a success

  bool Ok() const { return kind == Kind{}; }
  friend bool operator==(const Result& result, Kind kind) { return result.kind == kind; }
};

// The kind of a step that either is done or fails.
enum class StepKind { Done, Failed };
using StepResult = Result<StepKind>;

inline StepResult StepDone() { return {}; }
inline StepResult StepFailed(std::string reason) { return {StepKind::Failed, std::move(reason)}; }

}  // namespace platform
