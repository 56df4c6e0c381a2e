// The library's one diagnostic output: a two-line report appended to a log
// file in the temporary directory whenever an access to shared memory fails.
#ifndef TANDRY_ERRORLOG_H
#define TANDRY_ERRORLOG_H

#include <QtCore/QString>
#include <cstdint>

#include "platform.h"

namespace tandry {

// Appends "FILE(LINE): in NAME : yyyy/MM/dd hh:mm:ss CODE" and an empty line
// to the log. The thread's last error code is read before anything else.
void LogErrorAt(const char* file, int line, const char* name);

// Formats one line printf-style (cut at 1023 bytes), appends it with a line
// feed to the first log file, and copies that file to the second one once it
// holds 8192 bytes or more. Writes nothing when the log's name cannot be
// formed or the file cannot be opened.
void WriteLog(QString format, ...);

// Stores the full path of the library's own file into `path`; leaves it
// unchanged when the library's memory cannot be queried. The path and the
// error code come through systemcalls.h, so that tests can give the writer
// any library path and error code.
void GetModulePath(QString& path);

}  // namespace tandry

// Each call site passes its own file and line, as the report names them.
#define LogError(name) ::tandry::LogErrorAt(__FILE__, __LINE__, (name))

#endif  // TANDRY_ERRORLOG_H
