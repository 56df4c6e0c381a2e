// The pause of the waiting loops.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>

#include "mythread.h"

namespace {

TEST(MyThreadPause, SleepMsPausesAbout20MsWithoutEverRunning) {
  MyThread thread(nullptr);
  EXPECT_FALSE(thread.isRunning());
  // Generous bounds: the point is a real pause of about that length, not a
  // timing measurement.
  for (int i = 0; i < 3; ++i) {
    QElapsedTimer timer;
    timer.start();
    thread.SleepMs(20);
    const qint64 elapsed = timer.elapsed();
    EXPECT_GE(elapsed, 19);
    EXPECT_LT(elapsed, 1000);
  }
  EXPECT_FALSE(thread.isRunning());
  EXPECT_FALSE(thread.isFinished());
}

}  // namespace
