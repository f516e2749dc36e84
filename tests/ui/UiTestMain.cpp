// Window tests run offscreen: one QApplication for the whole test program.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  app.setApplicationName("Tonmeld");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
