// The names the launcher itself uses inside the program folder, relative to it. Every layer that
// writes, removes or refuses one of them (the pass, the entry decision, the commit, the log, the
// publisher) takes it from here, so that a new file of the launcher's is out of every manifest's
// reach as soon as it is named here.
//
// Pure data and pure functions; any thread may use them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace update::names {

inline constexpr char kDataFolder[] = "data";
inline constexpr char kStoredManifest[] = "data\\main.htm";
// Where the manifest is written before it replaces the stored one: a fixed name, so that what a
// kill left there is removed by the next pass.
inline constexpr char kStoredManifestTemporary[] = "data\\main.htm.merovel-new";
inline constexpr char kLockFile[] = "data\\launcher.lock";
inline constexpr char kLogFile[] = "data\\launcher.log";
inline constexpr char kOldLogFile[] = "data\\launcher.log.1";
// Names the files the pass has staged, until its commit is over.
inline constexpr char kStagedJournal[] = "data\\staged.lst";
// The digest and identity of every installed file as the last pass left them, so that a start
// reads only what changed; and the name it is written under, which stands from the start of a
// walk to its end, so that a pass that never ended is known by it.
inline constexpr char kDigestCache[] = "data\\launcher.digests";
inline constexpr char kDigestCacheTemporary[] = "data\\launcher.digests.merovel-new";
// The stems of a download's temporary names: "data\data_tmp.dat", then "data\data_tmp1.dat"...
inline constexpr char kDownloadStem[] = "data\\data_tmp";
inline constexpr char kUnpackedStem[] = "data\\data_unz";
// The stem of a download broken off and kept for the next start (PartialDownload.h): a hex
// digest of its target's name and ".dat" or ".txt" follow. Every name that begins with it is
// the launcher's.
inline constexpr char kPartialStem[] = "data\\launcher-partial-";
// What a staged file's name adds to its target's.
inline constexpr char kStagedSuffix[] = ".merovel-new";
// What the name of a folder found at one of the names above adds when it is moved aside (then
// ".aside2", ".aside3"...), so that the launcher's own file can stand there again and nothing
// the folder holds is lost. Such a name is not the launcher's: it never writes below it.
inline constexpr char kAsideSuffix[] = ".aside";

// The temporary name of download slot `slot` for `stem`: slot 0 has the name a single download
// always had ("data\data_tmp.dat"), then "data\data_tmp1.dat"...
std::string TemporaryName(const char* stem, std::size_t slot);
// One of the names above within the data folder: "main.htm" for kStoredManifest.
std::string_view NameInDataFolder(std::string_view reserved);

}  // namespace update::names

namespace update {

// True when `localPath`, a manifest path relative to the program folder, names one of the
// launcher's own files or lies below one: the data folder itself, any fixed name above, a
// numbered temporary (data\data_tmp7.dat), a kept download's file, or a component ending in the
// staged suffix or in the suffix of a file moved aside while in use (".~old",
// platform/StagedReplace.h), which a later start removes. Either separator, any ASCII case, empty
// and "." components and the trailing dots and blanks that Windows drops from a name are all seen
// through (ResolvedComponents, TargetKey.h), so no spelling of a name reaches the file.
bool IsLauncherOwnName(std::string_view localPath);

// True when `localPath` ends in kStagedSuffix: such a name is the pass's own, never a target.
bool IsStagedName(std::string_view localPath);

}  // namespace update
