// Character stepping in 8-bit texts of a given code page.
//
// Every search in a path goes through these helpers so that the second byte of a double-byte
// character is never taken for a separator. In GBK a lead byte 0x81..0xFE carries the next byte
// with it, and that trail byte can be 0x5C, the backslash. In UTF-8 no byte of a multi-byte
// character is below 0x80, so stepping is only needed to keep the searches honest.
//
// Pure functions of their arguments; any thread may call them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// SingleByte: a page of one byte a character (1252 and the like), where no byte belongs to
// another.
enum class CodePage { Utf8, Gbk, SingleByte };

// The code page of the launcher's own 8-bit texts and paths: UTF-8 on every system. On Windows
// the file, process and window layers turn them into UTF-16 at the system's calls, so the
// system's ANSI code page never reaches them; GBK is what the manifest's paths are read from.
CodePage ActiveCodePage();

// Length in bytes of the character that starts at `pos` (1 or more, never past the end).
std::size_t CharLength(std::string_view text, std::size_t pos, CodePage cp);

// First position at or after `start` where a character equal to `ch` (an ASCII byte) begins;
// npos when there is none.
std::size_t FindChar(std::string_view text, char ch, std::size_t start, CodePage cp);

// First position at or after `start` where `needle` (ASCII) begins on a character boundary.
std::size_t FindSubstring(std::string_view text, std::string_view needle, std::size_t start,
                          CodePage cp);

// Every character equal to `from` becomes `to` (both ASCII).
std::string ReplaceChar(std::string_view text, char from, char to, CodePage cp);

// Each occurrence of `needle` (ASCII), found left to right without overlap on character
// boundaries, becomes `replacement`.
std::string ReplaceSubstring(std::string_view text, std::string_view needle,
                             std::string_view replacement, CodePage cp);

}  // namespace platform
