// A whole-text line reader: a manifest, taken from memory, is cut into lines by a cursor. Used on
// the startup worker only; one reader is not for two threads.
//
// Lines end at CR or LF, and any run of CR and LF ends one line, so blank lines never come out;
// the only empty line the reader can deliver is the first, when the text begins with a line
// end. The last line needs no line end. The text ends at its first NUL byte, if it holds one.
//
// Lines are delivered into a std::string of the caller's. A line of any length comes out
// whole: nothing is ever cut or written past a buffer. Reusing one string for a whole walk
// keeps it at the longest line's size, so the walk allocates nothing per line after that.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace update {

class TextFileReader {
 public:
  TextFileReader() = default;
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;
  virtual ~TextFileReader();

  // Releases any text held, then takes `text` as the text to read (moved in by a caller that
  // needs it no more, so a large manifest is held once); the cursor stands at its start.
  void LoadText(std::string text);

  // 0: the next line is in `line` (replaced) and the cursor stands on the line after it.
  // 1: there is no further line, or no text; `line` is untouched. Every later call gives 1 too.
  int ReadLine(std::string& line);

  // As ReadLine, passing over comment lines: those whose first two characters are "//".
  int ReadContentLine(std::string& line);

  // Reads lines until one whose first prefix.size() characters equal `prefix`, ASCII letters
  // compared regardless of case; comment lines get no special treatment and a line shorter
  // than the prefix never matches. 0: that line is in `line` and the cursor stands after it.
  // 1: the end of the text was reached (`line` holds the last line read, if any).
  int SkipToPrefixLine(std::string_view prefix, std::string& line);

  // Where the cursor stands, to come back to with Return: a second walk over the same lines.
  struct Position {
    std::size_t cursor = 0;
    std::size_t lineNumber = 0;
    std::size_t nextLineNumber = 1;
  };
  Position Tell() const { return {cursor_, lineNumber_, nextLineNumber_}; }
  // Puts the cursor back where Tell found it, on the text loaded then.
  void Return(const Position& at) {
    cursor_ = at.cursor;
    lineNumber_ = at.lineNumber;
    nextLineNumber_ = at.nextLineNumber;
  }

  // Frees the text. Until the next LoadText every read reports the end.
  void Release();

  // The number of the line ReadLine delivered last, counted as an editor counts them (CR LF,
  // a lone CR or a lone LF each end one line, blank lines included); 0 before the first.
  // The launcher has no use for it; the publisher's tool points at lines with it.
  std::size_t LineNumber() const { return lineNumber_; }

 private:
  std::string text_;                // the text read; text_.c_str() ends it with a NUL
  std::size_t end_ = 0;             // where the text ends for the reader: its first NUL or its size
  std::size_t cursor_ = 0;          // the next unread byte
  bool loaded_ = false;             // a text is held
  std::size_t lineNumber_ = 0;      // of the line delivered last
  std::size_t nextLineNumber_ = 1;  // of the line the cursor stands on
};

}  // namespace update
