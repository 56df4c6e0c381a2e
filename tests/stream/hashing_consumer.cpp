// The consumer end of the whole-image tests: opens a channel, learns the
// image's size, reads it in requests of random sizes with waiting, and
// prints how many bytes arrived and their SHA-256, so that the test can
// compare them with what the producer wrote.
//
//   tandry_stream_consumer KEY MAX_REQUEST RNG_START
//
// prints "consumed=BYTES isosize=SIZE last=RESULT sha256=HEX".
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QThread>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "hashbytes.h"
#include "tandry.h"

namespace {

// The producer has created the channel before starting this process, but
// a slow start must not turn into a failed test: try for a while.
ITandryFile* openChannel(const char* key) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 10000) {
    ITandryFile* object = ITandryFile::CreateInstance();
    if (object->Open(key) == 1) return object;
    object->Release();  // a failed Open leaves the object half set up
    QThread::msleep(10);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    std::cout << "usage: tandry_stream_consumer KEY MAX_REQUEST RNG_START"
              << std::endl;
    return 2;
  }
  const int maxRequest = std::atoi(argv[2]);
  QRandomGenerator random(
      static_cast<quint32>(std::strtoul(argv[3], nullptr, 0)));
  ITandryFile* channel = openChannel(argv[1]);
  if (channel == nullptr || maxRequest < 1) {
    std::cout << "consumed=-1 open failed" << std::endl;
    return 1;
  }

  const long long size = channel->GetISOSize();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::vector<char> buffer(static_cast<std::size_t>(maxRequest));
  long long done = 0;
  int last = 0;
  while (done < size) {
    // Requests are not cut to what is left: the last one may ask for more
    // and then comes back short once the end mark is set.
    const int ask = 1 + static_cast<int>(random.bounded(maxRequest));
    last = channel->ReadBuf(buffer.data(), ask, 1);
    if (last < 0) break;
    tandry_test::addBytes(hash, buffer.data(), last);
    done += last;
    if (last < ask) break;
  }
  std::cout << "consumed=" << done << " isosize=" << size << " last=" << last
            << " sha256=" << hash.result().toHex().toStdString() << std::endl;
  channel->Release();
  return 0;
}
