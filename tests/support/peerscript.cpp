/*
 * Runs a command line as a small script on one channel object. The constructor fills a table that
 * maps each operation name to its argument count and handler; run() walks argv, cuts out the
 * arguments and calls the handler, which prints through say(). Handlers share the object in
 * channel_, which object() makes on first use and releaseObject() gives back.
 */
#include "peerscript.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <cstdlib>
#include <iostream>

#include "tandry.h"

namespace tandry_test {

// Handlers keep a reference to this object, so it must outlive them and stay where it is. They
// index their arguments without checking, relying on the count given to add().
PeerScript::PeerScript() {
  auto& s = *this;
  add("create", 2, [&s](const Args& a) {
    s.say("create=" + std::to_string(s.object()->Create(
                          a[0].c_str(), static_cast<int>(number(a[1])))));
  });
  add("open", 1, [&s](const Args& a) {
    s.say("open=" + std::to_string(s.object()->Open(a[0].c_str())));
  });
  // A fresh object for each attempt: a failed Open leaves it half set up.
  add("open-wait", 2, [&s](const Args& a) {
    QElapsedTimer timer;
    timer.start();
    int ok = 0;
    // With a limit of 0 no attempt is made and the result is "open=0". The object of the last
    // attempt stays current, whether it opened or not.
    while (!ok && timer.elapsed() < number(a[1])) {
      s.releaseObject();
      ok = s.object()->Open(a[0].c_str());
      if (!ok) QThread::msleep(5);
    }
    s.say("open=" + std::to_string(ok));
  });
  add("release", 0, [&s](const Args&) {
    // Tests channel_ directly, because object() would make a channel just to release it. Without
    // one, nothing is printed.
    if (s.channel_ != nullptr)
      s.say("release=" + std::to_string(s.channel_->Release()));
    s.channel_ = nullptr;
  });
  add("setsize", 1, [&s](const Args& a) {
    s.say("setsize=" + std::to_string(s.object()->SetISOSize(number(a[0]))));
  });
  add("getsize", 0, [&s](const Args&) {
    s.say("getsize=" + std::to_string(s.object()->GetISOSize()));
  });
  add("left", 0, [&s](const Args&) {
    s.say("left=" + std::to_string(s.object()->GetLeftSize()));
  });
  add("data", 0, [&s](const Args&) {
    s.say("data=" + std::to_string(s.object()->GetLeftData()));
  });
  add("flush", 0, [&s](const Args&) {
    s.say("flush=" + std::to_string(s.object()->Flush()));
  });
  add("stop", 0, [&s](const Args&) {
    s.say("stop=" + std::to_string(s.object()->Stop()));
  });
  add("isstoped", 0, [&s](const Args&) {
    s.say("isstoped=" + std::to_string(s.object()->IsStoped()));
  });
  add("isend", 0, [&s](const Args&) {
    s.say("isend=" + std::to_string(s.object()->IsEnd()));
  });
  add("writebytes", 2, [&s](const Args& a) {
    s.say("writebytes=" + std::to_string(s.object()->WriteBuf(
                              a[0].data(), static_cast<int>(a[0].size()),
                              static_cast<int>(number(a[1])))));
  });
  add("readbytes", 2, [&s](const Args& a) {
    std::string buffer(static_cast<std::size_t>(number(a[0])), '\0');
    const int n =
        s.object()->ReadBuf(&buffer[0], static_cast<int>(buffer.size()),
                            static_cast<int>(number(a[1])));
    // Prints just the bytes that arrived: a count of 8 with 3 bytes read gives "readbytes=3 " and
    // those 3. A zero or negative result is followed by no data.
    s.say("readbytes=" + std::to_string(n) + " " +
          buffer.substr(0, n > 0 ? std::size_t(n) : 0));
  });
  add("hold", 0, [&s](const Args&) {
    s.say("hold");
    // End of input ends the script but still gives the channel back.
    std::string line;
    if (!std::getline(std::cin, line)) s.ended_ = true;
  });
  add("sleep", 1, [](const Args& a) {
    QThread::msleep(static_cast<unsigned long>(number(a[0])));
  });
  for (const char* name : {"wait-stop", "wait-end"}) {
    const bool stop = std::string(name) == "wait-stop";
    add(name, 1, [&s, name, stop](const Args& a) {
      QElapsedTimer timer;
      timer.start();
      int seen = 0;
      // The state is read before the clock, so even a limit of 0 checks once, and `seen` keeps the
      // last answer for the printout.
      while (!(seen = stop ? s.object()->IsStoped() : s.object()->IsEnd()) &&
             timer.elapsed() < number(a[0]))
        QThread::msleep(5);
      s.say(std::string(name) + "=" + std::to_string(seen));
    });
  }
  // std::exit does not unwind main, so neither run() nor the destructor gives the channel back.
  add("exit", 1,
      [](const Args& a) { std::exit(static_cast<int>(number(a[0]))); });
}

PeerScript::~PeerScript() { releaseObject(); }

void PeerScript::add(const std::string& name, int argumentCount,
                     Handler handler) {
  // A name added again replaces the earlier operation.
  operations_[name] = Operation{argumentCount, std::move(handler)};
}

int PeerScript::run(int argc, char** argv) {
  for (int i = 1; i < argc && !ended_; ++i) {
    const std::string name = argv[i];
    const auto found = operations_.find(name);
    if (found == operations_.end()) {
      say("error=unknown operation " + name);
      return 100;
    }
    const int count = found->second.argumentCount;
    // For "create k 64", argc is 4 and i is 1, so 1 + 2 is still below 4. Without the size argc is
    // 3 and the script stops here, though earlier operations have already run.
    if (i + count >= argc) {
      say("error=missing argument for " + name);
      return 100;
    }
    const Args args(argv + i + 1, argv + i + 1 + count);
    // Skips the arguments, so that one spelled like an operation is not run as such.
    i += count;
    found->second.handler(args);
  }
  releaseObject();
  return 0;
}

ITandryFile* PeerScript::object() {
  if (channel_ == nullptr) channel_ = ITandryFile::CreateInstance();
  return channel_;
}

// Clearing the pointer makes a second call do nothing, as when the destructor follows run().
void PeerScript::releaseObject() {
  if (channel_ != nullptr) channel_->Release();
  channel_ = nullptr;
}

void PeerScript::say(const std::string& line) {
  std::cout << line << std::endl;  // flushed: the test reads it at once
}

// Base 0 follows the prefix: "0666" is octal, 438, and "0x10" is 16. Text without a number gives
// 0.
long long PeerScript::number(const std::string& text) {
  return std::strtoll(text.c_str(), nullptr, 0);
}

}  // namespace tandry_test
