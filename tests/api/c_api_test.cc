#include <gtest/gtest.h>

extern "C" int kwo_c_api_check(void);

// The C translation unit compresses, decodes and hashes through the public headers.
// The C check returns the number of the first step that failed, 0 when all passed.
TEST(CApi, HeadersCompileAndLinkFromC) { EXPECT_EQ(kwo_c_api_check(), 0); }
