#include "update/SlotFiles.h"

#include "manifest/InstallationNames.h"
#include "platform/FileSystem.h"

namespace update {

SlotFiles::SlotFiles(std::size_t slot)
    : download(names::TemporaryName(names::kDownloadStem, slot)),
      unpacked(names::TemporaryName(names::kUnpackedStem, slot)) {}

void SlotFiles::Remove() const {
  for (const std::string* name : All()) platform::RemoveFile(*name);
}

void RemoveSlotFiles(std::size_t slot) { SlotFiles(slot).Remove(); }

}  // namespace update
