#include "app/BuildDescription.h"

#include <vector>

#include "digest/Ed25519.h"
#include "manifest/Base64.h"
#include "manifest/ManifestAuthenticity.h"
#include "update/BuiltInValues.h"
#include "update/PassConfig.h"

namespace app {

std::string VersionText(const BuildValues& values) {
  std::string text = "merovel-launcher " + values.version + "\n";
  text += "update URL: " + values.manifestUrl + "\n";
  text += "scheme: " + values.scheme + "\n";
  // The keys as the pass reads them, so that what is printed is what manifests are checked with.
  std::vector<update::ed25519::PublicKey> keys;
  if (!update::ParseKeyList(values.keyList, keys)) {
    text += "keys: the built-in list does not parse; every manifest is refused\n";
  } else if (keys.empty()) {
    text += "keys: none; manifests are taken without a signature\n";
  } else {
    for (const auto& key : keys) {
      text += "key: " + update::Base64Encode(key.data(), key.size()) + "\n";
    }
  }
  return text;
}

BuildValues BuiltInBuildValues() {
  const update::StartupConfig config = update::BuiltInConfig();
  return {config.pass.launcherVersion, config.pass.manifestUrl, builtin::UpdateScheme(),
          config.pass.manifestKeys};
}

}  // namespace app
