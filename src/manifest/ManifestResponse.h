// Whether the update server's answer is a manifest at all. The launcher stores only an
// accepted answer as data/main.htm and walks nothing else.
#pragma once

#include <string_view>

namespace update {

// Marks the end of the manifest's page part.
inline constexpr std::string_view kHtmlEndMarker = "[HTML_END]";

// True when `response` holds kHtmlEndMarker and its first occurrence has at least one byte
// before it. An empty answer, one without the marker and one that begins with it are refused:
// a proxy's error page or a cut-off answer must never replace the stored manifest. Every byte
// counts, a NUL included. Pure; any thread may call it.
bool IsAcceptedResponse(std::string_view response);

}  // namespace update
