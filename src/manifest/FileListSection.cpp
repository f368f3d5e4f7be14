#include "manifest/FileListSection.h"

namespace update {

bool FileListSection::FindBegin() {
  ended_ = false;
  endLineSeen_ = false;
  return reader_.SkipToPrefixLine(kFileListBegin, line_) == 0;
}

FileListSection::Step FileListSection::Next(FileListEntry& entry) {
  if (ended_) return Step::End;
  if (reader_.ReadContentLine(line_) != 0) {
    ended_ = true;
    return Step::End;
  }
  // Exactly the marker: with a blank after it the line is an entry line of one token.
  if (line_ == kFileListEnd) {
    ended_ = true;
    endLineSeen_ = true;
    return Step::End;
  }
  lastSplit_ = SplitEntryLine(line_, entry);
  return lastSplit_ == EntrySplit::Ok ? Step::Entry : Step::Skipped;
}

}  // namespace update
