#include <gtest/gtest.h>
#include "LIB/NRUTIL.h"
TEST(Smoke, Builds) { int** m = imatrice(3, 2); ASSERT_NE(m, nullptr); frimatrice(m, 2); }
