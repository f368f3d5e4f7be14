// What the update pass's log needs to know of its transfers, gathered by watching the HTTP
// client underneath HttpTransfer (ObserveHttpClient), so that the transfer itself and its
// results stay exactly as they are.
//
// Threads: a record is filled and read on the thread that uses the transfer it observes: the
// walking thread for the manifest, each download worker for its own (an entry's job copies it
// before handing its outcome to the walk).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/HttpClient.h"

namespace net {

// The latest transfer made through the observed client. Every URL opened starts a new record,
// and so does a session that cannot be opened.
struct TransferRecord {
  int httpStatus = 0;       // status of the final response; 0 when none came
  std::uint64_t bytes = 0;  // body bytes read
  std::string error;        // the client's words for a failed connection or read; or empty
  std::chrono::steady_clock::time_point started;  // when the transfer began opening its URL
  std::chrono::steady_clock::time_point ended;    // its latest read, or its start

  // Seconds from the start to the latest read.
  double Seconds() const { return std::chrono::duration<double>(ended - started).count(); }
};

// `inner`, with every transfer made through it written down in `record`, which must outlive
// the client, its sessions and their requests.
std::unique_ptr<platform::HttpClient> ObserveHttpClient(std::unique_ptr<platform::HttpClient> inner,
                                                        TransferRecord& record);

}  // namespace net
