#include "manifest/ManifestResponse.h"

namespace update {

bool IsAcceptedResponse(std::string_view response) {
  const std::size_t at = response.find(kHtmlEndMarker);
  return at != std::string_view::npos && at >= 1;
}

}  // namespace update
