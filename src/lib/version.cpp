// The version of this program. Nothing else may be defined here: a program linked with its own
// definitions of these two (see tests/CMakeLists.txt) must not pull this file in as well.
#include "lib/product.h"

#ifndef CHIMEWELL_VERSION
#define CHIMEWELL_VERSION "0.1.1"
#endif

namespace chimewell {

std::string_view const PRODUCT_VERSION = CHIMEWELL_VERSION;
std::string_view const RELEASE_TAG = "chimewell-windows@" CHIMEWELL_VERSION;

}
