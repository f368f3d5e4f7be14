#include "update/ExceptionText.h"

namespace update {

std::string DescribeException(const std::exception_ptr& thrown) noexcept {
  try {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "an exception of an unknown kind";
    }
  } catch (...) {
    // No memory even for the text.
    return {};
  }
}

}  // namespace update
