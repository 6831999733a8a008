// redact under libFuzzer: any bytes give a result without a crash or a sanitizer report, and no result
// holds an e-mail address that the first rule would match.

#include "redaction/redaction.h"
#include "support/email_oracle.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    std::string const output = chimewell::redact(input);
    if (chimewell::testing::contains_email_address(output)) {
        std::fprintf(stderr, "an e-mail address survived redact: %s\n", output.c_str());
        std::abort();
    }
    (void)chimewell::apply_redaction_rules(input);
    return 0;
}
