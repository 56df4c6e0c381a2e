// GoogleTest's main for the Windows suite, or the helper when asked for one.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <cstring>

#include "windowshelper.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  tandry_host_windows_test::setSelfProgram(
      QCoreApplication::applicationFilePath().toStdString());
  if (argc > 1 && std::strcmp(argv[1], "--helper") == 0)
    return tandry_host_windows_test::runHelper(
        std::vector<std::string>(argv + 2, argv + argc));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
