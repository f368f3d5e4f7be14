/*
 * Turns the events of a start into single log lines and keeps the counts that the closing totals
 * line reports. Each event method forms its text and hands it to Write, which adds the time stamp,
 * escapes, cuts to length and appends to the sink. Counters change before any text is formed, so a
 * line that is lost still counts. The functions at the end put verdicts and failure reasons into
 * words for callers to pass in.
 */
#include "update/PassLog.h"

#include <cstdio>
#include <utility>

#include "manifest/ManifestResponse.h"
#include "platform/Clock.h"

namespace update {

namespace {

// Longer events are cut here: one event must not make the log rotate on its own.
constexpr std::size_t kLongestEvent = 2048;

// Control characters as \xNN, so that one event stays one line; other bytes (the system code
// page's text) pass as they are.
std::string Escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, because a plain char may be signed: bytes from 0x80 up would then be negative,
    // pass the test below 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      // Room for four characters and the terminator: a line feed becomes \x0A.
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// "scheme://host/..." split at its first "://" and the next '/' (or '?').
void SplitUrl(const std::string& url, std::string& scheme, std::string& host) {
  const std::size_t colon = url.find("://");
  if (colon == std::string::npos) {
    scheme = "none";
    host = url;
    return;
  }
  scheme = url.substr(0, colon);
  const std::size_t start = colon + 3;
  // Without a '/' or '?' the search gives npos; the difference is still larger than what remains,
  // and substr stops at the end of the text.
  host = url.substr(start, url.find_first_of("/?", start) - start);
}

// Runs `write`, which forms and writes one line, and swallows whatever it throws. A line is a
// record for later and never a reason to stop: a start short of memory for a line's text loses
// that line, and the pass, whose every log call is noexcept, goes on instead of terminating.
template <typename Write>
void Lossily(Write&& write) noexcept {
  try {
    write();
  } catch (...) {
  }
}

}  // namespace

PassLog::PassLog(std::unique_ptr<LogSink> sink, Clock clock)
    : sink_(std::move(sink)), clock_(clock ? std::move(clock) : Clock(platform::LocalTimestamp)) {}

void PassLog::Write(const std::string& event) noexcept {
  if (!sink_) return;
  Lossily([&] {
    std::string line = clock_() + " " + Escaped(event);
    // Cut after escaping, so the limit covers the time stamp and the escapes, each of which turns
    // one byte into four.
    if (line.size() > kLongestEvent) line.resize(kLongestEvent);
    sink_->Append(line);
  });
}

void PassLog::Started(const std::string& manifestUrl, const std::string& launcherVersion) noexcept {
  // Write guards only its own body. Its argument is joined here, before the call, and that can
  // throw too, hence the second guard.
  Lossily([&] {
    // Set before any text is formed, so that losing the line does not spoil the duration in
    // Totals.
    started_ = std::chrono::steady_clock::now();
    std::string scheme, host;
    SplitUrl(manifestUrl, scheme, host);
    Write("start: launcher " + launcherVersion + ", update host " + host + ", scheme " + scheme);
  });
}

void PassLog::Manifest(const std::string& url, const net::TransferRecord& record,
                       const std::string& verdict) noexcept {
  Lossily([&] {
    std::string how;
    // Status 0 stands for no HTTP answer at all, so no byte count is given.
    if (record.httpStatus != 0) {
      how = "HTTP " + std::to_string(record.httpStatus) + ", " + std::to_string(record.bytes) +
            " bytes";
    } else {
      how = "no response";
    }
    Write("manifest " + url + ": " + how + ", " + verdict);
  });
}

void PassLog::Note(const std::string& text) noexcept { Write(text); }

void PassLog::Current(const std::string& localPath) noexcept {
  ++current_;
  Lossily([&] { Write("current " + localPath); });
}

void PassLog::Updated(const std::string& localPath, const net::TransferRecord& record) noexcept {
  ++updated_;
  // Only updated entries add their bytes; what a failed download received is not in the total.
  downloaded_ += record.bytes;
  Lossily([&] {
    Write("updated " + localPath + ": " + std::to_string(record.bytes) + " bytes in " +
          Seconds(record.Seconds()));
  });
}

void PassLog::Failed(const std::string& localPath, const std::string& reason) noexcept {
  ++failed_;
  Lossily([&] { Write("failed " + localPath + ": " + reason); });
}

void PassLog::Skipped(const std::string& localPath, const std::string& reason) noexcept {
  ++skipped_;
  Lossily([&] { Write("skipped " + localPath + ": " + reason); });
}

void PassLog::PassedOver(const std::string& reason) noexcept {
  ++passedOver_;
  Lossily([&] { Write("passed over a file-list line: " + reason); });
}

void PassLog::Totals() noexcept {
  Lossily([&] {
    // Counted from Started, or from the log's construction if Started was not called.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // Lines passed over are no entries and stay out of the sum: 1 current, 1 updated, 1 failed, 1
    // skipped and 2 passed over make 4 entries.
    Write("totals: " + std::to_string(current_ + updated_ + failed_ + skipped_) + " entries, " +
          std::to_string(current_) + " current, " + std::to_string(updated_) + " updated (" +
          std::to_string(downloaded_) + " bytes), " + std::to_string(failed_) + " failed, " +
          std::to_string(skipped_) + " skipped, " + std::to_string(passedOver_) +
          " lines passed over; " + Seconds(seconds));
  });
}

void PassLog::MainProgramStarted(const std::string& path, const std::string& argument) noexcept {
  Lossily([&] { Write("main program started: " + path + " " + argument); });
}

void PassLog::MainProgramNotStarted(const std::string& path, const std::string& reason) noexcept {
  Lossily([&] { Write("main program not started: " + path + ": " + reason); });
}

std::string ManifestVerdict(const std::string& response) {
  if (IsAcceptedResponse(response)) return "accepted";
  if (response.empty()) return "not used: empty";
  // A response shorter than the marker compares unequal and falls through to the last reason.
  if (response.compare(0, kHtmlEndMarker.size(), kHtmlEndMarker) == 0) {
    return "not used: it begins with [HTML_END]";
  }
  return "not used: no [HTML_END] marker";
}

std::string TransferFailure(const net::TransferRecord& record, const std::string& localPath,
                            const std::string& limitReason) {
  // The most specific cause comes first: a limit that ended the transfer, then an error status,
  // then the client's own error. A 404 that also left an error text is reported as HTTP 404.
  if (!limitReason.empty()) {
    return limitReason + " (after " + std::to_string(record.bytes) + " bytes)";
  }
  if (record.httpStatus >= 400) return "HTTP " + std::to_string(record.httpStatus);
  if (!record.error.empty()) {
    std::string text = "connection error: " + record.error;
    if (record.bytes > 0) text += " (after " + std::to_string(record.bytes) + " bytes)";
    return text;
  }
  // Reached with no limit, no status from 400 up and no client error, which leaves the local file
  // as the cause.
  return localPath + " could not be written after " + std::to_string(record.bytes) + " bytes";
}

std::string DigestMismatch(const std::string& expected, const std::string& got) {
  // The parentheses are needed: + binds tighter than ?:, so without them the joined text would
  // become part of the condition.
  return "digest expected " + expected + ", got " + (got.empty() ? "no file" : got);
}

}  // namespace update
