// Holds one shared segment under a key, made the way the library makes its
// segments, so that a test can have a live process that holds only part of
// a channel: the ring segment "KEY" alone, or the control segment
// "KEY_cmd" alone.
//
//   tandry_segment_holder NAME SIZE
//
// Prints "held=1" once the segment exists (or "held=0"), then waits for a
// line on standard input (or its end) before it detaches and exits.
#include <QtCore/QSharedMemory>
#include <cstdlib>
#include <iostream>
#include <string>

#include "librarykey.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cout << "usage: tandry_segment_holder NAME SIZE" << std::endl;
    return 2;
  }
  const QString name = QString::fromLatin1(argv[1]);
  QSharedMemory segment;
  tandry_test::setLibraryKey(segment, name);
  const bool held =
      segment.create(std::atoi(argv[2]), QSharedMemory::ReadWrite);
  std::cout << "held=" << (held ? 1 : 0) << std::endl;
  std::string line;
  std::getline(std::cin, line);
  segment.detach();
  return held ? 0 : 1;
}
