#pragma once
// A QCoreApplication for the whole test program, for tests whose code needs
// Qt's event loop (sockets, the XML-RPC client and server).
//
// Use at namespace scope:
//   const auto *const kQtEnvironment = n4100test::AddQtApplication("test_name");

#include <gtest/gtest.h>

namespace n4100test {

::testing::Environment *AddQtApplication(const char *programName);

} // namespace n4100test
