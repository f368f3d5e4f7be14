// The launcher's dialog font: 9 points, a Song/Ming face with the CJK glyphs first, so the
// status texts look as they do on the system the launcher was first made for.
#pragma once

namespace app {

// A Pango font description; the first installed family of the list wins.
inline constexpr char kDialogFont[] = "SimSun, AR PL UMing CN, Noto Serif CJK SC, serif 9";

}  // namespace app
