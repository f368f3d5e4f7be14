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

namespace builtin {

const char* UpdateHost() { return MEROVEL_UPDATE_HOST; }
const char* Website() { return MEROVEL_WEBSITE; }
const char* LauncherVersion() { return MEROVEL_VERSION; }

}  // namespace builtin
