/*
 * Fills in what a configuration leaves open and gathers the compiled-in values into one
 * StartupConfig. A caller's clock or transfer factory wins when set; otherwise the system clock or
 * PlatformTransfer serves. Fields that BuiltInConfig does not assign, such as the worker count,
 * keep the defaults of their declarations.
 */
#include "update/PassConfig.h"

#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "update/BuiltInValues.h"
#include "update/UpdatePass.h"

namespace update {

std::unique_ptr<net::HttpTransfer> PassConfig::MakeTransfer(net::TransferRecord& record,
                                                            TransferFor use) const {
  return transfers ? transfers(record, use) : PlatformTransfer(limits, record, use);
}

std::int64_t PassConfig::UtcNow() const { return utcNow ? utcNow() : platform::UtcSeconds(); }

std::unique_ptr<net::HttpTransfer> PlatformTransfer(const net::TransferLimits& limits,
                                                    net::TransferRecord& record, TransferFor use) {
  // Only the manifest's fetch gets the shorter time-outs; downloads take the client's defaults.
  auto client = use == TransferFor::Manifest
                    ? platform::CreateHttpClient(platform::kManifestTimeouts)
                    : platform::CreateHttpClient();
  // The observer wraps the client before the transfer takes it, so every request passes through
  // `record`.
  return std::make_unique<net::HttpTransfer>(net::ObserveHttpClient(std::move(client), record),
                                             limits);
}

StartupConfig BuiltInConfig() {
  StartupConfig config;
  config.pass.manifestUrl = ManifestUrl(builtin::UpdateHost(), builtin::UpdateScheme());
  config.pass.manifestKeys = builtin::ManifestKeys();
  config.pass.requireIndex = builtin::RequireIndex();
  config.pass.launcherVersion = builtin::LauncherVersion();
  config.pass.limits = builtin::TransferLimits();
  config.website = builtin::Website();
  return config;
}

}  // namespace update
