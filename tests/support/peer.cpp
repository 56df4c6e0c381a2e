// The other end of a channel in the cross-process tests. It runs the
// operations named on its command line in order and prints one line per
// operation, "name=result ...", so that the test can follow and check it.
//
//   create KEY SIZE | open KEY | open-wait KEY MS | release
//   setsize N | getsize | left | data | flush | stop | isstoped | isend
//   write TOTAL CHUNK WAIT PATTERN    stream a pattern, checking every result
//   read TOTAL CHUNK WAIT PATTERN     read and verify a pattern
//   write-random TOTAL MAXCHUNK PATTERN / read-random TOTAL MAXCHUNK PATTERN
//   writebytes TEXT WAIT | readbytes COUNT WAIT
//   hold        print "hold" and wait for a line on standard input
//   sleep MS | wait-stop MS | wait-end MS | exit CODE
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QThread>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tandry.h"
#include "testsupport.h"

namespace {

ITandryFile* channel = nullptr;

ITandryFile* object() {
  if (channel == nullptr) channel = ITandryFile::CreateInstance();
  return channel;
}

void say(const std::string& line) {
  std::cout << line << std::endl;  // flushed: the test reads it at once
}

long long num(const char* text) { return std::strtoll(text, nullptr, 0); }

// Streams TOTAL pattern bytes; every call must return its count (waiting) or
// be retried (not waiting). Prints what went in and the last result.
void writeStream(long long total, int maxChunk, int wait,
                 std::uint32_t patternId, bool randomChunks) {
  std::vector<char> buffer(static_cast<std::size_t>(maxChunk));
  QRandomGenerator random(patternId);
  long long done = 0;
  int last = 0;
  while (done < total) {
    int chunk = randomChunks ? 1 + static_cast<int>(random.bounded(maxChunk))
                             : maxChunk;
    if (chunk > total - done) chunk = static_cast<int>(total - done);
    tandry_test::fillPattern(buffer.data(), done, chunk, patternId);
    last = object()->WriteBuf(buffer.data(), chunk, wait);
    if (last == chunk) {
      done += chunk;
    } else if (wait != 0 || last < 0 || object()->IsStoped() != 0) {
      if (last > 0) done += last;
      if (wait == 0 && last <= 0 && object()->IsStoped() == 0) {
        QThread::msleep(1);
        continue;
      }
      break;
    } else {
      QThread::msleep(1);
    }
  }
  say("write=" + std::to_string(done) + " last=" + std::to_string(last));
}

void readStream(long long total, int maxChunk, int wait,
                std::uint32_t patternId, bool randomChunks) {
  std::vector<char> buffer(static_cast<std::size_t>(maxChunk));
  QRandomGenerator random(patternId ^ 0x5a5a5a5au);
  long long done = 0;
  long long bad = -1;
  int last = 0;
  while (done < total) {
    int chunk = randomChunks ? 1 + static_cast<int>(random.bounded(maxChunk))
                             : maxChunk;
    if (chunk > total - done) chunk = static_cast<int>(total - done);
    last = object()->ReadBuf(buffer.data(), chunk, wait);
    if (last > 0) {
      const long long at =
          tandry_test::checkPattern(buffer.data(), done, last, patternId);
      if (at >= 0 && bad < 0) bad = at;
      done += last;
      if (last < chunk) break;  // a short read: the stream has ended
    } else if (last < 0) {
      break;
    } else if (wait == 0) {
      if (object()->IsEnd() != 0 && object()->GetLeftData() == 0) break;
      QThread::msleep(1);
    }
  }
  say("read=" + std::to_string(done) + " bad=" + std::to_string(bad) +
      " last=" + std::to_string(last));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string op = argv[i];
    auto arg = [&](int n) -> const char* {
      if (i + n >= argc) {
        say("error=missing argument for " + op);
        std::exit(100);
      }
      return argv[i + n];
    };
    if (op == "create") {
      say("create=" +
          std::to_string(object()->Create(arg(1), int(num(arg(2))))));
      i += 2;
    } else if (op == "open") {
      say("open=" + std::to_string(object()->Open(arg(1))));
      i += 1;
    } else if (op == "open-wait") {
      // A fresh object for each attempt: a failed Open leaves it half set up.
      QElapsedTimer timer;
      timer.start();
      int ok = 0;
      while (!ok && timer.elapsed() < num(arg(2))) {
        if (channel) channel->Release();
        channel = nullptr;
        ok = object()->Open(arg(1));
        if (!ok) QThread::msleep(5);
      }
      say("open=" + std::to_string(ok));
      i += 2;
    } else if (op == "release") {
      if (channel) say("release=" + std::to_string(channel->Release()));
      channel = nullptr;
    } else if (op == "setsize") {
      say("setsize=" + std::to_string(object()->SetISOSize(num(arg(1)))));
      i += 1;
    } else if (op == "getsize") {
      say("getsize=" + std::to_string(object()->GetISOSize()));
    } else if (op == "left") {
      say("left=" + std::to_string(object()->GetLeftSize()));
    } else if (op == "data") {
      say("data=" + std::to_string(object()->GetLeftData()));
    } else if (op == "flush") {
      say("flush=" + std::to_string(object()->Flush()));
    } else if (op == "stop") {
      say("stop=" + std::to_string(object()->Stop()));
    } else if (op == "isstoped") {
      say("isstoped=" + std::to_string(object()->IsStoped()));
    } else if (op == "isend") {
      say("isend=" + std::to_string(object()->IsEnd()));
    } else if (op == "write" || op == "read") {
      const bool w = op == "write";
      (w ? writeStream : readStream)(num(arg(1)), int(num(arg(2))),
                                     int(num(arg(3))),
                                     std::uint32_t(num(arg(4))), false);
      i += 4;
    } else if (op == "write-random" || op == "read-random") {
      const bool w = op == "write-random";
      (w ? writeStream : readStream)(num(arg(1)), int(num(arg(2))), 1,
                                     std::uint32_t(num(arg(3))), true);
      i += 3;
    } else if (op == "writebytes") {
      const std::string text = arg(1);
      say("writebytes=" +
          std::to_string(object()->WriteBuf(text.data(), int(text.size()),
                                            int(num(arg(2))))));
      i += 2;
    } else if (op == "readbytes") {
      std::string buffer(static_cast<std::size_t>(num(arg(1))), '\0');
      const int n =
          object()->ReadBuf(&buffer[0], int(buffer.size()), int(num(arg(2))));
      say("readbytes=" + std::to_string(n) + " " +
          buffer.substr(0, n > 0 ? std::size_t(n) : 0));
      i += 2;
    } else if (op == "hold") {
      say("hold");
      std::string line;
      // End of input ends the script but still gives the channel back.
      if (!std::getline(std::cin, line)) break;
    } else if (op == "sleep") {
      QThread::msleep(static_cast<unsigned long>(num(arg(1))));
      i += 1;
    } else if (op == "wait-stop" || op == "wait-end") {
      QElapsedTimer timer;
      timer.start();
      const bool stop = op == "wait-stop";
      int seen = 0;
      while (!(seen = stop ? object()->IsStoped() : object()->IsEnd()) &&
             timer.elapsed() < num(arg(1)))
        QThread::msleep(5);
      say(op + "=" + std::to_string(seen));
      i += 1;
    } else if (op == "exit") {
      std::exit(int(num(arg(1))));
    } else {
      say("error=unknown operation " + op);
      return 100;
    }
  }
  if (channel) channel->Release();
  return 0;
}
