#include <gtest/gtest.h>

#include "platform/platform.h"

// The tests run with standard output readied as the program readies it: on
// Windows that keeps every "\n" a bare line feed, as on Linux.
int main(int argc, char** argv) {
  kavrel::platform::prepare_console();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
