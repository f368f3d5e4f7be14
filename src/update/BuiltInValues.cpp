/*
 * Turns the build's macros into functions, so callers depend on these definitions rather than on
 * the macros. Five macros are mandatory and stop the compilation when undefined; the others are
 * optional.
 */
#include "update/BuiltInValues.h"

#ifndef MEROVEL_UPDATE_HOST
#error "MEROVEL_UPDATE_HOST must be defined by the build"
#endif
#ifndef MEROVEL_VERSION
#error "MEROVEL_VERSION must be defined by the build"
#endif
#ifndef MEROVEL_WEBSITE
#error "MEROVEL_WEBSITE must be defined by the build"
#endif
#ifndef MEROVEL_UPDATE_SCHEME
#error "MEROVEL_UPDATE_SCHEME must be defined by the build"
#endif
#ifndef MEROVEL_MANIFEST_KEYS
#error "MEROVEL_MANIFEST_KEYS must be defined by the build"
#endif

namespace builtin {

const char* UpdateHost() { return MEROVEL_UPDATE_HOST; }
const char* Website() { return MEROVEL_WEBSITE; }
const char* UpdateScheme() { return MEROVEL_UPDATE_SCHEME; }
const char* ManifestKeys() { return MEROVEL_MANIFEST_KEYS; }
const char* LauncherVersion() { return MEROVEL_VERSION; }

// Only whether the macro is defined counts: defining it as 0 still returns true.
bool RequireIndex() {
#ifdef MEROVEL_REQUIRE_INDEX
  return true;
#else
  return false;
#endif
}

// Each macro overrides its own limit independently; a limit without one keeps the value that
// net::TransferLimits starts with.
net::TransferLimits TransferLimits() {
  net::TransferLimits limits;
#ifdef MEROVEL_TEXT_DEADLINE_MS
  limits.textDeadlineMs = MEROVEL_TEXT_DEADLINE_MS;
#endif
#ifdef MEROVEL_MIN_RATE_BYTES
  limits.minRateBytes = MEROVEL_MIN_RATE_BYTES;
#endif
#ifdef MEROVEL_RATE_WINDOW_MS
  limits.rateWindowMs = MEROVEL_RATE_WINDOW_MS;
#endif
#ifdef MEROVEL_FREE_SPACE_RESERVE
  limits.freeSpaceReserve = MEROVEL_FREE_SPACE_RESERVE;
#endif
#ifdef MEROVEL_PASS_STALL_MS
  limits.passStallMs = MEROVEL_PASS_STALL_MS;
#endif
  return limits;
}

}  // namespace builtin
