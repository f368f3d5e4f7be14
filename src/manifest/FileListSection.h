// The file-list section of a loaded manifest, walked entry by entry. The update pass and the
// publisher's tool both walk it through this class, so the tool lists exactly what the
// launcher acts on.
//
// The section begins after the first line whose first 17 characters are "[FILE_LIST_BEGIN]",
// ASCII letters in any case; the rest of that line is ignored, and every line before it is
// skipped whatever it holds. Inside the section a line starting with "//" is a comment, a line
// that is exactly "[FILE_LIST_END]" ends it, and every other line is an entry line. Without an
// end line the section runs to the end of the text.
//
// Used on the startup worker only, like the reader it walks.
#pragma once

#include <string>
#include <string_view>

#include "manifest/FileListEntry.h"
#include "manifest/TextFileReader.h"

namespace update {

inline constexpr std::string_view kFileListBegin = "[FILE_LIST_BEGIN]";
inline constexpr std::string_view kFileListEnd = "[FILE_LIST_END]";

class FileListSection {
 public:
  enum class Step {
    Entry,    // `entry` holds the next entry line's tokens
    Skipped,  // an entry line that gives no entry (LastSplit says why); `entry` untouched
    End,      // the end line or the end of the text (EndLineSeen says which); so on after
  };

  // `reader` holds the loaded manifest and must outlive this object. The walk moves its cursor.
  explicit FileListSection(TextFileReader& reader) : reader_(reader) {}

  // Reads up to and past the begin line. False when the text has none: there is no section.
  bool FindBegin();

  // The next line of the section, comments passed over. Call only after FindBegin gave true.
  Step Next(FileListEntry& entry);

  // The line Next looked at last, and its number in the file.
  const std::string& Line() const { return line_; }
  std::size_t LineNumber() const { return reader_.LineNumber(); }

  // Where the walk stands, to walk the rest of the section again from there with Return.
  struct Mark {
    TextFileReader::Position at;
    EntrySplit lastSplit = EntrySplit::Ok;
    bool ended = false;
    bool endLineSeen = false;
  };
  Mark Here() const { return {reader_.Tell(), lastSplit_, ended_, endLineSeen_}; }
  void Return(const Mark& mark) {
    reader_.Return(mark.at);
    lastSplit_ = mark.lastSplit;
    ended_ = mark.ended;
    endLineSeen_ = mark.endLineSeen;
  }

  EntrySplit LastSplit() const { return lastSplit_; }
  bool EndLineSeen() const { return endLineSeen_; }

 private:
  TextFileReader& reader_;
  std::string line_;  // reused for every line, so the walk allocates nothing per line
  EntrySplit lastSplit_ = EntrySplit::Ok;
  bool ended_ = false;
  bool endLineSeen_ = false;
};

}  // namespace update
