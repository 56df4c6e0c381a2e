// The pause of the writer's and reader's waiting loops. The thread is never
// started: it is only the way to QThread's sleep.
#ifndef TANDRY_MYTHREAD_H
#define TANDRY_MYTHREAD_H

#include <QtCore/QThread>

class MyThread : public QThread {
 public:
  explicit MyThread(QObject* parent);
  ~MyThread() override;

  // Pauses the calling thread for `ms` milliseconds.
  void SleepMs(unsigned long ms);
};

#endif  // TANDRY_MYTHREAD_H
