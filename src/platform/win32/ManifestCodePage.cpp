#include "platform/ManifestCodePage.h"

namespace platform {

// The ANSI file calls read the manifest's bytes in the system's code page, which is GBK on the
// systems the launcher is made for: the bytes pass as they stand.
bool FileNameFromManifest(std::string_view manifestText, std::string& fileName) {
  fileName.assign(manifestText);
  return true;
}

bool ManifestTextFromFileName(std::string_view fileName, std::string& manifestText) {
  manifestText.assign(fileName);
  return true;
}

}  // namespace platform
