#include "update/UpdatePass.h"

namespace update {

// Until the manifest, transfer and zip pieces are joined here, a start behaves as one whose
// update server cannot be reached: nothing is fetched and nothing changes.
int RunUpdatePass(platform::StatusView& /*view*/) { return 0; }

}  // namespace update
