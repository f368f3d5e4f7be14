// Every text the core puts on the status view or in the missing-program message, formatted in
// this one place from the system's texts (res/Texts.h), so that no other part of the core
// knows their words.
//
// Pure functions; any thread may use them.
#pragma once

#include <cstdint>
#include <string>

namespace update {

// Before the update pass, and after it.
std::string StartupCheckingText();
std::string StartupDoneText();
// The release index being fetched, before the first file that needs it.
std::string FetchingIndexText();
// The entry being brought up to date, by its local path as the manifest writes it.
std::string UpdatingFileText(const std::string& localPath);
// A download's progress with an announced length: its start, and `done` bytes with the
// percentage (formed in 64 bits, shown as its low 32 bits, as a 32-bit %d would).
std::string ProgressStartText(std::int32_t contentLength);
std::string ProgressStepText(std::uint32_t done, std::int32_t contentLength);
// A download's progress without one: the bytes received alone.
std::string ProgressBytesText(std::uint32_t done);
// The missing-program message, ending with the maker's web site `website`.
std::string MissingProgramText(const std::string& website);

}  // namespace update
