#include "platform/CodePage.h"

namespace platform {

// File names and the launcher's texts are UTF-8 on Linux.
CodePage ActiveCodePage() { return CodePage::Utf8; }

}  // namespace platform
