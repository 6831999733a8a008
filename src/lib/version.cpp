// The version of this program. Nothing else may be defined here: a program linked with its own
// definitions of these two (see tests/CMakeLists.txt) must not pull this file in as well.
#include "lib/product.h"

#include "build_settings.h"

// The project's version unless the program is built as another release.
#ifndef CHIMEWELL_VERSION
#define CHIMEWELL_VERSION CHIMEWELL_PROJECT_VERSION
#endif

namespace chimewell {

std::string_view const PRODUCT_VERSION = CHIMEWELL_VERSION;
std::string_view const RELEASE_TAG = "chimewell-windows@" CHIMEWELL_VERSION;

}
