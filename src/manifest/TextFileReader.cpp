#include "manifest/TextFileReader.h"

#include "platform/FileSystem.h"

namespace update {

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(line[i]) != AsciiLower(prefix[i])) return false;
  }
  return true;
}

bool IsCommentLine(std::string_view line) {
  return line.size() >= 2 && line[0] == '/' && line[1] == '/';
}

}  // namespace

TextFileReader::~TextFileReader() { Release(); }

void TextFileReader::LoadText(std::string text) {
  Release();
  text_ = std::move(text);
  end_ = text_.find('\0');
  if (end_ == std::string::npos) end_ = text_.size();
  cursor_ = 0;
  loaded_ = true;
  lineNumber_ = 0;
  nextLineNumber_ = 1;
}

int TextFileReader::ReadLine(std::string& line) {
  if (!loaded_ || cursor_ >= end_) return 1;
  const std::size_t start = cursor_;
  while (cursor_ < end_ && !IsLineEnd(text_[cursor_])) ++cursor_;
  line.assign(text_, start, cursor_ - start);
  lineNumber_ = nextLineNumber_;

  // The whole run of line ends goes with this line; it still counts as the lines an editor
  // would show, so that LineNumber points where a reader of the file looks.
  char previous = '\0';
  while (cursor_ < end_ && IsLineEnd(text_[cursor_])) {
    const char c = text_[cursor_++];
    if (!(c == '\n' && previous == '\r')) ++nextLineNumber_;
    previous = c;
  }
  return 0;
}

int TextFileReader::ReadContentLine(std::string& line) {
  while (ReadLine(line) == 0) {
    if (!IsCommentLine(line)) return 0;
  }
  return 1;
}

int TextFileReader::SkipToPrefixLine(std::string_view prefix, std::string& line) {
  while (ReadLine(line) == 0) {
    if (StartsWithIgnoringCase(line, prefix)) return 0;
  }
  return 1;
}

void TextFileReader::Release() {
  std::string().swap(text_);
  end_ = 0;
  cursor_ = 0;
  loaded_ = false;
}

}  // namespace update
