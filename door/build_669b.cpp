/*
 * Makes host::this_build() answer with a reference to host::kBuild669B.
 */
#include "host/build.h"

const host::BuildTraits& host::this_build() { return host::kBuild669B; }
