// The manifest's texts are GBK (code page 936) whatever system reads them: the manifest is
// defined so, and one manifest names the same files on every platform. These turn a manifest's
// path into this system's file name and back (the publisher's direction).
//
// The file names are the launcher's UTF-8 paths on both systems: converted with iconv on
// POSIX, with code page 936's own table (MultiByteToWideChar(936), never the system's ANSI page)
// on Windows, whose file layer takes UTF-8 and calls the wide functions.
//
// ASCII text is the same in both encodings and is passed on without any conversion. Any thread
// may call these.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `manifestText` (GBK) as this system's file name text. False when it is not GBK text (a lead
// byte without its trail byte, a code that stands for no character); `fileName` is then
// unspecified.
bool FileNameFromManifest(std::string_view manifestText, std::string& fileName);

// The reverse: `fileName` as GBK. False when it is not text of this system's file names or
// holds a character that GBK has no code for; `manifestText` is then unspecified.
bool ManifestTextFromFileName(std::string_view fileName, std::string& manifestText);

}  // namespace platform
