// The one helper program of the suites: the other process of a channel, of
// the twelve operations or of the layer's whole-stream calls, a process that
// holds, plants or looks at the objects behind one, and the copy that
// another user runs. It runs the operations named on its command
// line in order and prints one line per operation: those of peerscript.h
// and those of peeroperations.h.
#include <QtCore/QCoreApplication>

#include "peeroperations.h"
#include "peerscript.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  tandry_test::PeerScript script;
  tandry_test::addStreamOperations(script);
  tandry_test::addSystemOperations(script);
  tandry_test::addRoundOperations(script);
  tandry_test::addHostOperations(script);
  return script.run(argc, argv);
}
