// The log of one start: what the update pass and the launch came to, one line per event, so
// that the user and support can tell a healthy installation from one that has not updated for
// months. Written to data/launcher.log (LogFile.h) by the startup sequence; the window shows
// none of it.
//
// Every line begins with the local time in ISO 8601 and says one thing in plain words:
//   2026-12-16T20:15:03.042+01:00 start: launcher 1.0.0.8, update host example.net, scheme http
//   ... manifest http://example.net/qtpd/main.asp?flag=u&Ver=201: HTTP 200, 812 bytes, accepted
//   ... updated lib\core.dat: 307200 bytes in 0.31 s
//   ... failed gone.txt: HTTP 404
//   ... totals: 4 entries, 1 current, 1 updated (307200 bytes), 1 failed, 1 skipped, ...
//   ... main program started: /opt/merovel/qtpdmain.exe run
// Texts from the manifest and the network are written with their control characters escaped
// (\xNN), so one event stays one line whatever the server sends.
//
// Nothing here changes what the pass does: no operation throws or reports a failure. Without a
// sink the log counts and writes nothing.
//
// Threads: the startup worker only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/TransferRecord.h"
#include "update/LogFile.h"

namespace update {

class PassLog {
 public:
  using Clock = std::function<std::string()>;

  // `sink` may be null (nothing is written). `clock` gives each line's time stamp; the local
  // time by default.
  explicit PassLog(std::unique_ptr<LogSink> sink = nullptr, Clock clock = {});

  // The pass begins: the launcher's version, and the update host and scheme of `manifestUrl`.
  void Started(const std::string& manifestUrl, const std::string& launcherVersion) noexcept;
  // The manifest's fetch: its HTTP status and size as `record` has them, then `verdict`
  // ("accepted", or why not).
  void Manifest(const std::string& url, const net::TransferRecord& record,
                const std::string& verdict) noexcept;
  // Something about the pass as a whole ("no file list: nothing to check").
  void Note(const std::string& text) noexcept;

  // One file-list entry each; the totals count them.
  void Current(const std::string& localPath) noexcept;
  void Updated(const std::string& localPath, const net::TransferRecord& record) noexcept;
  void Failed(const std::string& localPath, const std::string& reason) noexcept;
  void Skipped(const std::string& localPath, const std::string& reason) noexcept;
  // A file-list line that is no entry (`reason` as DescribeEntrySplit gives it).
  void PassedOver(const std::string& reason) noexcept;

  // The pass has ended: the counts of the entries above, the bytes of the updated ones, and
  // how long the pass took.
  void Totals() noexcept;

  void MainProgramStarted(const std::string& path, const std::string& argument) noexcept;
  void MainProgramNotStarted(const std::string& path, const std::string& reason) noexcept;

 private:
  void Write(const std::string& event) noexcept;

  std::unique_ptr<LogSink> sink_;
  Clock clock_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  int current_ = 0;
  int updated_ = 0;
  int failed_ = 0;
  int skipped_ = 0;
  int passedOver_ = 0;
  std::uint64_t downloaded_ = 0;
};

// The reasons the pass gives, in the words the log shows.

// Why the manifest's response is not used: "empty", "no [HTML_END] marker", ...; "accepted"
// when IsAcceptedResponse holds.
std::string ManifestVerdict(const std::string& response);
// Why a transfer failed, from what the observed client saw: "HTTP 404", "connection error:
// <the client's words>", or, when the network had nothing to say, that `localPath` could not
// be written.
// `limitReason` is the transfer result's reason: a limit that ended it says so first.
std::string TransferFailure(const net::TransferRecord& record, const std::string& localPath,
                            const std::string& limitReason = {});
// "digest expected <expected>, got <got>", with "no file" for an empty `got`.
std::string DigestMismatch(const std::string& expected, const std::string& got);

}  // namespace update
