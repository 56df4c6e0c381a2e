// The command-line interpreter of the peer program (peer.cpp), which plays
// the other process of a channel. It runs the operations named on its
// command line in order, one channel object at a time, and prints one line
// per operation, "name=result ...", so that the test can follow and check
// it. The operations on the channel object:
//
//   create KEY SIZE | open KEY | open-wait KEY MS | release
//   setsize N | getsize | left | data | flush | stop | isstoped | isend
//   writebytes TEXT WAIT | readbytes COUNT WAIT
//   hold        print "hold" and wait for a line on standard input
//   sleep MS | wait-stop MS | wait-end MS | exit CODE
//
// The peer adds the rest (peeroperations.h) with add() before it runs the
// script.
#ifndef TANDRY_TESTS_PEERSCRIPT_H
#define TANDRY_TESTS_PEERSCRIPT_H

#include <functional>
#include <map>
#include <string>
#include <vector>

class ITandryFile;

namespace tandry_test {

class PeerScript {
 public:
  using Args = std::vector<std::string>;
  using Handler = std::function<void(const Args&)>;

  PeerScript();
  ~PeerScript();
  PeerScript(const PeerScript&) = delete;
  PeerScript& operator=(const PeerScript&) = delete;

  // Adds the operation `name`, which takes `argumentCount` arguments.
  void add(const std::string& name, int argumentCount, Handler handler);

  // Runs the operations of argv[1..] and gives the channel back at the end.
  // Returns the exit status: 0, or 100 for a script that cannot be run.
  int run(int argc, char** argv);

  // The current channel object, made on first use.
  ITandryFile* object();
  // Gives the current object back; the next use makes a fresh one.
  void releaseObject();

  static void say(const std::string& line);
  static long long number(const std::string& text);

 private:
  struct Operation {
    int argumentCount;
    Handler handler;
  };
  std::map<std::string, Operation> operations_;
  ITandryFile* channel_ = nullptr;
  bool ended_ = false;
};

}  // namespace tandry_test

#endif  // TANDRY_TESTS_PEERSCRIPT_H
