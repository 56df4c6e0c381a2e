/*
 * Reads, overwrites and prints a channel's control record through short-lived attachments that
 * take no lock. Reading and writing share one helper, which attaches, copies a whole CmdBlock one
 * way and detaches; writeCounts chains a read and a write to change two fields. A segment that
 * cannot be attached gives false, and nothing is created.
 */
#include "rawrecord.h"

#include <QtCore/QSharedMemory>
#include <cstring>

#include "librarykey.h"

namespace tandry_test {

namespace {
bool withRecord(const std::string& key, bool write, CmdBlock& record) {
  // The control segment's own lock is never the channel's lock, so this
  // handle may attach through the ordinary key.
  QSharedMemory memory;
  setLibraryKey(memory, QString::fromStdString(key + "_cmd"));
  if (!memory.attach(QSharedMemory::ReadWrite)) return false;
  // A system may round a segment up, so a larger size is accepted and only one too small for the
  // copy is refused.
  if (memory.size() < static_cast<qsizetype>(sizeof(CmdBlock))) return false;
  if (write)
    std::memcpy(memory.data(), &record, sizeof(record));
  else
    std::memcpy(&record, memory.data(), sizeof(record));
  memory.detach();
  return true;
}
}  // namespace

bool readRecord(const std::string& key, CmdBlock& record) {
  return withRecord(key, false, record);
}

bool writeRecord(const std::string& key, const CmdBlock& record) {
  CmdBlock copy = record;
  return withRecord(key, true, copy);
}

bool writeCounts(const std::string& key, std::int32_t bufSize,
                 std::int32_t dataLen) {
  // The read and the write attach separately: a field that another process changes in between gets
  // its old value back.
  CmdBlock record;
  if (!readRecord(key, record)) return false;
  record.bufSize = bufSize;
  record.dataLen = dataLen;
  return writeRecord(key, record);
}

std::string describe(const CmdBlock& r) {
  return "endFlag=" + std::to_string(r.endFlag) +
         " isoSize=" + std::to_string(r.isoSize) +
         " readPos=" + std::to_string(r.readPos) +
         " writePos=" + std::to_string(r.writePos) +
         " reserved=" + std::to_string(r.reserved) +
         " bufSize=" + std::to_string(r.bufSize) +
         " stopFlag=" + std::to_string(r.stopFlag) +
         " dataLen=" + std::to_string(r.dataLen);
}

}  // namespace tandry_test
