#include <windows.h>

#include "platform/CodePage.h"

namespace platform {

// The ANSI code page the A functions use, which is the one file names and the launcher's texts
// are in. The double-byte pages of Chinese and Korean share GBK's lead-byte range 0x81..0xFE;
// UTF-8 as the system's page is stepped as UTF-8; any other page has one byte a character.
CodePage ActiveCodePage() {
  switch (::GetACP()) {
    case 936:
    case 949:
    case 950: return CodePage::Gbk;
    case CP_UTF8: return CodePage::Utf8;
    default: return CodePage::SingleByte;
  }
}

}  // namespace platform
