#include "lib/log.h"
#include "lib/product.h"

#include <string>

int main()
{
    chimewell::log::line(std::string(chimewell::PRODUCT_NAME) + " " + std::string(chimewell::PRODUCT_VERSION)
        + ": the command core is built; the desktop shell is not part of this build yet.");
    return 0;
}
