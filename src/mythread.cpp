/*
 * Forwards to QThread's static msleep, which blocks whichever thread calls it.
 */
#include "mythread.h"

MyThread::MyThread(QObject* parent) : QThread(parent) {}

MyThread::~MyThread() = default;

void MyThread::SleepMs(unsigned long ms) { QThread::msleep(ms); }
