#include "update/PassConfig.h"

#include "platform/HttpClient.h"
#include "update/BuiltInValues.h"
#include "update/UpdatePass.h"

namespace update {

std::unique_ptr<net::HttpTransfer> PassConfig::MakeTransfer(net::TransferRecord& record) const {
  return transfers ? transfers(record) : PlatformTransfer(limits, record);
}

std::unique_ptr<net::HttpTransfer> PlatformTransfer(const net::TransferLimits& limits,
                                                    net::TransferRecord& record) {
  return std::make_unique<net::HttpTransfer>(
      net::ObserveHttpClient(platform::CreateHttpClient(), record), limits);
}

StartupConfig BuiltInConfig() {
  StartupConfig config;
  config.pass.manifestUrl = ManifestUrl(builtin::UpdateHost(), builtin::UpdateScheme());
  config.pass.manifestKeys = builtin::ManifestKeys();
  config.pass.launcherVersion = builtin::LauncherVersion();
  config.pass.limits = builtin::TransferLimits();
  config.website = builtin::Website();
  return config;
}

}  // namespace update
