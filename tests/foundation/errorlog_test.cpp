// The error log: the report's exact form, the 1023-byte cut, the copy to
// the second file at 8192 bytes, the cases in which nothing is written, and
// the care the log takes in a temporary directory that all users share.
#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <memory>

#include "logreports.h"
#include "logseam.h"
#include "otheruser.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tandry_test {
namespace {

using tandry::LogErrorAt;
using tandry::WriteLog;

// Fixture for the log tests. A test sets what the log is told through errorCode(), modulePath()
// and moduleFound(), writes with report(), LogErrorAt or WriteLog, and then reads the files under
// tmp back byte by byte. The log is appended to within a test, so expectations about its size or
// its count of reports build on all earlier writes of that test.
class ErrorLog : public LogSeamTest {
 protected:
  // Plants a file as the library would have made it: owner-only.
  static void plant(const std::string& path, const std::string& content) {
    QFile file(QString::fromStdString(path));
    // A fatal assertion returns from this helper only; the calling test runs on with the file
    // missing.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content.data(), static_cast<qint64>(content.size()));
    file.close();
    // Set explicitly because the mode of a newly made file otherwise depends on the umask.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }

  // Hidden and system entries are listed too, the latter covering dangling links on Unix, so an
  // empty list means that nothing at all was left in the directory.
  QStringList tempEntries() const {
    return QDir(QString::fromStdString(tmp.path()))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                   QDir::NoDotAndDotDot);
  }

  void report() { LogErrorAt("src/site.cpp", 7, "TandryFileImp::GetLeftData"); }
};

TEST_F(ErrorLog, ReportIsTheReportLineAndAnEmptyLine) {
  errorCode() = 0x16;
  // The time is taken on both sides of the report. Its fields have fixed widths and run from year
  // to second, so comparing the texts as strings compares the times.
  const std::string before =
      QDateTime::currentDateTime()
          .toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"))
          .toStdString();
  LogErrorAt("src/tandryfileimp_status.cpp", 36, "TandryFileImp::GetLeftSize");
  const std::string after = QDateTime::currentDateTime()
                                .toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"))
                                .toStdString();

  const std::string text = readFile(firstLog());
  const std::string head =
      "src/tandryfileimp_status.cpp(36): in TandryFileImp::GetLeftSize : ";
  const std::string tail = " 00000016\n\n";
  // 19 is the length of "yyyy/MM/dd hh:mm:ss": ten for the date, one blank, eight for the time.
  ASSERT_EQ(text.size(), head.size() + 19 + tail.size()) << text;
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  const std::string time = text.substr(head.size(), 19);
  EXPECT_LE(before, time);
  EXPECT_LE(time, after);
  Report parsed;
  // The parser takes a bare line, so the two closing line feeds are cut off first.
  EXPECT_TRUE(parseReportLine(text.substr(0, text.size() - 2), parsed));
}

TEST_F(ErrorLog, CallSiteNamesItsFileRelativeToTheTreeAndItsLine) {
  // The LogError call must stay on the very next line: anything put between the two, even a
  // comment, makes the expected number wrong.
  const int line = __LINE__ + 1;
  LogError("TandryFileImp::IsEnd");
  bool wellFormed = false;
  const std::vector<Report> reports = readReports(firstLog(), wellFormed);
  ASSERT_TRUE(wellFormed);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].file, "tests/foundation/errorlog_test.cpp");
  EXPECT_EQ(reports[0].line, line);
  EXPECT_EQ(reports[0].name, "TandryFileImp::IsEnd");
}

TEST_F(ErrorLog, ErrorCodeIsEightLowercaseHexDigits) {
  // Small values show the padding with zeros, and those with the top bit set show that the code is
  // printed as unsigned.
  const struct {
    std::uint32_t code;
    const char* text;
  } cases[] = {{5, "00000005"},          {0, "00000000"},
               {0xabcdef12, "abcdef12"}, {0xFFFFFFFF, "ffffffff"},
               {0x80000000, "80000000"}, {0x00A0000B, "00a0000b"}};
  bool wellFormed = false;
  // The log is not cleared between cases, so after case i it holds i + 1 reports and the newest is
  // the last.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    errorCode() = cases[i].code;
    report();
    const std::vector<Report> reports = readReports(firstLog(), wellFormed);
    ASSERT_EQ(reports.size(), i + 1);
    EXPECT_EQ(reports.back().code, cases[i].text);
  }
  EXPECT_TRUE(wellFormed);
}

TEST_F(ErrorLog, ErrorCodeIsReadBeforeAnythingElse) {
  report();
  ASSERT_FALSE(calls().empty());
  EXPECT_EQ(calls().front(), "code");
  // One read only: a second, made after the time and file calls, could give another value than the
  // failure's own.
  EXPECT_EQ(std::count(calls().begin(), calls().end(), "code"), 1);
}

#if !defined(_WIN32)
TEST_F(ErrorLog, ErrnoOfTheFailureIsTheCodeWritten) {
  // The real call: whatever the report does afterwards (time, file) must
  // not have changed errno before it is read.
  tandry::systemCalls().lastErrorCode = &tandry::platform::lastErrorCode;
  // Set directly before the report, so that no call in between can replace it.
  errno = EROFS;
  report();
  bool wellFormed = false;
  const std::vector<Report> reports = readReports(firstLog(), wellFormed);
  ASSERT_EQ(reports.size(), 1u);
  char expected[16];
  std::snprintf(expected, sizeof(expected), "%08x", unsigned(EROFS));
  EXPECT_EQ(reports[0].code, expected);
}
#endif

TEST_F(ErrorLog, AfternoonHourIsWrittenOnThe24HourClock) {
#if defined(_WIN32)
  GTEST_SKIP() << "sets the local time zone through TZ";
#else
  // A time zone in which it is 15 o'clock right now.
  const int utcHour = QDateTime::currentDateTimeUtc().time().hour();
  // For example, at 3 o'clock UTC this is 12, and at 20 o'clock it is -5.
  const int east = 15 - utcHour;  // hours east of UTC, -8 to 15
  const QByteArray oldTz = qgetenv("TZ");
  const bool hadTz = qEnvironmentVariableIsSet("TZ");
  // POSIX counts the offset in TZ westward, hence the changed sign: 12 hours east becomes
  // "TST-12", 5 hours west becomes "TST5".
  qputenv("TZ", QByteArray("TST") + QByteArray::number(-east));
  tzset();
  const int localHour = QDateTime::currentDateTime().time().hour();
  // 16 is accepted as well, because the hour may turn after utcHour was read. A 12-hour clock
  // would write 03 or 04 and fail below.
  if (localHour == 15 || localHour == 16) report();
  // The zone is put back before any skip or assertion can leave the test, since it belongs to the
  // whole process. A TZ that was not set is removed again rather than left empty.
  if (hadTz)
    qputenv("TZ", oldTz);
  else
    qunsetenv("TZ");
  tzset();
  if (localHour != 15 && localHour != 16)
    GTEST_SKIP() << "Qt did not take the time zone from TZ";

  bool wellFormed = false;
  const std::vector<Report> reports = readReports(firstLog(), wellFormed);
  ASSERT_EQ(reports.size(), 1u);
  // The hour follows ten characters of date and one blank.
  const std::string hour = reports[0].time.substr(11, 2);
  EXPECT_TRUE(hour == "15" || hour == "16") << reports[0].time;
#endif
}

TEST_F(ErrorLog, EmptyFormatAppendsOneLineFeedAndLinesEndInLineFeedOnly) {
  WriteLog(QString());
  EXPECT_EQ(readFile(firstLog()), "\n");
  WriteLog(QStringLiteral("%s|%d"), "text", -3);
  report();
  const std::string text = readFile(firstLog());
  // Nine bytes: the line feed of the empty format, then "text|-3" and its own line feed.
  EXPECT_EQ(text.substr(0, 9), "\ntext|-3\n");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST_F(ErrorLog, LineIsCutAt1023Bytes) {
  std::size_t size = 0;
  // The lengths lie just below, at and just above the limit, and far beyond it.
  for (const std::size_t length : {1022u, 1023u, 1024u, 5000u}) {
    SCOPED_TRACE(length);
    const std::string line(length, 'c');
    WriteLog(QStringLiteral("%s"), line.c_str());
    const std::string text = readFile(firstLog());
    const std::size_t kept = std::min<std::size_t>(length, 1023);
    // The line feed comes on top of the 1023 bytes. The file grows to 1023, 2047, 3071 and 4095
    // bytes, which stays below the size at which the second file comes in.
    ASSERT_EQ(text.size(), size + kept + 1);
    EXPECT_EQ(text.substr(size), std::string(kept, 'c') + "\n");
    size = text.size();
  }
}

TEST_F(ErrorLog, SecondFileIsACopyFromExactly8192Bytes) {
  const struct {
    std::string library;
    std::string first;
    std::string second;
  } cases[] = {
      {libraryPath(), tmp.firstLog(), tmp.secondLog()},
      // A name that holds other "1"s: only the one in ".1.log" changes.
      {std::string("dir") + sep + "lib1tandry1.so.1",
       tmp.path() + "/lib1tandry1.so.1.1.log",
       tmp.path() + "/lib1tandry1.so.1.2.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    // The log's name is the last part of this path with ".1.log" added, so each case writes to
    // files of its own.
    modulePath() = c.library;
    // Two bytes short of the threshold: each empty WriteLog adds one line feed, giving 8191 and
    // then 8192.
    const std::string earlier(8190, 'e');
    plant(c.first, earlier);
    // Old content tells the two outcomes apart: it survives while no copy is made and is gone
    // entirely once one is.
    plant(c.second, "stale");

    WriteLog(QString());  // 8191 bytes: no copy
    EXPECT_EQ(readFile(c.first).size(), 8191u);
    EXPECT_EQ(readFile(c.second), "stale");

    WriteLog(QString());  // exactly 8192: the copy
    EXPECT_EQ(readFile(c.first).size(), 8192u);
    EXPECT_EQ(readFile(c.second), readFile(c.first));

    report();  // and after every write above the threshold
    const std::string text = readFile(c.first);
    EXPECT_EQ(readFile(c.second), text);
    // Copying does not empty or shorten the first file; it keeps growing from its old content.
    EXPECT_EQ(text.substr(0, earlier.size()), earlier);
    EXPECT_GT(text.size(), 8192u);
  }
}

TEST_F(ErrorLog, SecondFileThatCannotBeDeletedKeepsItsContent) {
  // A folder that is not empty cannot be deleted as a file, as a second log
  // held open elsewhere cannot on Windows.
  const QString second = QString::fromStdString(tmp.secondLog());
  ASSERT_TRUE(QDir().mkdir(second));
  plant(tmp.secondLog() + "/inside", "keep");
  // Already at the threshold, so both reports below attempt the copy and meet the folder.
  plant(firstLog(), std::string(8192, 'e'));

  report();
  report();
  const std::string text = readFile(firstLog());
  EXPECT_EQ(text.substr(0, 8192), std::string(8192, 'e'));
  // After the fill: two reports, each a report line and an empty line.
  const std::string rest = text.substr(8192);
  std::vector<std::string> lines;
  // Splits at line feeds and demands one after the last line too. The step uses end, which the
  // body has set by then.
  for (std::size_t at = 0, end; at < rest.size(); at = end + 1) {
    end = rest.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(rest.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 4u) << rest;
  Report parsed;
  EXPECT_TRUE(parseReportLine(lines[0], parsed));
  EXPECT_EQ(lines[1], "");
  EXPECT_TRUE(parseReportLine(lines[2], parsed));
  EXPECT_EQ(lines[3], "");
  EXPECT_TRUE(QFileInfo(second).isDir());
  EXPECT_EQ(readFile(tmp.secondLog() + "/inside"), "keep");
}

TEST_F(ErrorLog, NothingIsWrittenWithoutAUsableLibraryPath) {
  const std::string name = "libtandry.so.1";
  // The failed lookup still offers a good path, so its result has to be heeded, not just the path.
  // In the last case the only separator is the first character, which counts as no folder.
  const struct {
    const char* what;
    bool found;
    std::string path;
  } cases[] = {
      {"lookup fails", false, libraryPath()},
      {"empty path", true, ""},
      {"no separator", true, name},
      {"separator only at position 0", true, std::string(1, sep) + name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    moduleFound() = c.found;
    modulePath() = c.path;
    report();
    WriteLog(QString());
    EXPECT_EQ(tempEntries(), QStringList{});
  }
}

TEST_F(ErrorLog, LibrariesOfOneNameInDifferentFoldersShareTheLog) {
#if defined(_WIN32)
  const std::string name = "tandry.dll";
#else
  const std::string name = "libtandry.so.1";
#endif
  const std::string paths[] = {
      libraryPath(), std::string(1, sep) + "x" + sep + name,
      std::string("relative") + sep + "dir" + sep + name};
  for (const std::string& path : paths) {
    modulePath() = path;
    report();
  }
  // Three reports in a single file: only the last part of the path goes into the log's name.
  EXPECT_EQ(reportNames(firstLog()).size(), std::size(paths));
  EXPECT_EQ(tempEntries().size(), 1);
}

TEST_F(ErrorLog, MissingTemporaryDirectoryGetsNoLogAnywhere) {
  // Qt gives an empty temporary path for a TMPDIR that does not exist; the
  // log's name must not then fall back to the root folder.
  const std::string unique =
      "tandry-foundation-missing-tmp-" +
      std::to_string(QCoreApplication::applicationPid()) + ".so";
  // The folder part matters: with a separator only at position 0 the log would be skipped for that
  // reason, and the test would prove nothing about the temporary directory.
  modulePath() = std::string("lib") + sep + unique;
  const std::string missing = tmp.path() + "/missing";
  const std::string atRoot = std::string(1, '/') + unique + ".1.log";
  // A file that was there before the report is neither blamed on the library nor deleted.
  const bool wasAtRoot = fileExists(atRoot);
  // Windows takes its temporary directory from TMP and TEMP instead.
  const char* variables[] = {"TMPDIR", "TMP", "TEMP"};
  QByteArray old[3];
  for (int i = 0; i < 3; ++i) {
    old[i] = qgetenv(variables[i]);
    qputenv(variables[i], QByteArray::fromStdString(missing));
  }
  report();
  for (int i = 0; i < 3; ++i) qputenv(variables[i], old[i]);

  // The missing directory must not be created for the log's sake either.
  EXPECT_FALSE(fileExists(missing));
  EXPECT_EQ(tempEntries(), QStringList{});
  if (!wasAtRoot && fileExists(atRoot)) {
    QFile::remove(QString::fromStdString(atRoot));
    ADD_FAILURE() << "the log was written as " << atRoot;
  }
}

#if defined(_WIN32)
// The three POSIX tests keep their names here, so that Windows lists them as skipped instead of
// lacking them.
TEST_F(ErrorLog, TemporaryDirectoryNotWritableGetsNoLog) {
  GTEST_SKIP() << "folder modes are POSIX";
}
TEST_F(ErrorLog, SymbolicLinkAtTheLogsNameIsNotFollowed) {
  GTEST_SKIP() << "symbolic links are POSIX";
}
TEST_F(ErrorLog, LogIsReadableAndWritableByItsOwnerOnly) {
  GTEST_SKIP() << "file modes are POSIX";
}
#else
TEST_F(ErrorLog, TemporaryDirectoryNotWritableGetsNoLog) {
  // The peer reports from a fresh object, whose lock cannot be taken. The
  // superuser writes anywhere, so then a copy of it runs as nobody.
  std::string program = tandry_test::peerProgram();
  std::vector<std::string> args = {"left"};
  std::unique_ptr<tandry_test::OtherUser> nobody;
  if (::geteuid() == 0) {
    nobody.reset(
        new tandry_test::OtherUser(tmp.path(), {tandry_test::peerProgram()}));
    if (!nobody->reason().empty()) GTEST_SKIP() << nobody->reason();
    program = nobody->program();
    args = nobody->helperArgs(args);
  }
  // The peer has to answer and exit normally in both runs: a log that cannot be written must not
  // disturb the operation.
  const auto runPeer = [&] {
    tandry_test::Process peer(program, args);
    EXPECT_EQ(peer.readLine(), "left=0");
    EXPECT_EQ(peer.wait(), 0);
  };
  const std::string dir = tmp.path();

  // Without the write bits no file can be created, while reading and entering the folder still
  // work, which a program copied into it needs.
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  runPeer();
  EXPECT_FALSE(fileExists(tmp.firstLog()));

  // The same peer in a folder it may write proves the way it ran.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  runPeer();
  // Exactly one report, that of the second run; it also shows that the first run had something to
  // report.
  EXPECT_EQ(reportNames(tmp.firstLog()),
            std::vector<std::string>{"TandryFileImp::GetLeftSize"});
  ::chmod(dir.c_str(), 0700);
}

TEST_F(ErrorLog, SymbolicLinkAtTheLogsNameIsNotFollowed) {
  const std::string target = tmp.path() + "/target";
  const struct {
    const char* what;
    bool targetExists;
  } cases[] = {{"link to a file", true}, {"dangling link", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(QString::fromStdString(target));
    // Removes the link itself, not its target. Left in place, it would make the symlink call of
    // the second case fail.
    QFile::remove(QString::fromStdString(firstLog()));
    if (c.targetExists) plant(target, "keep");
    ASSERT_EQ(::symlink(target.c_str(), firstLog().c_str()), 0);
    report();
    EXPECT_TRUE(QFileInfo(QString::fromStdString(firstLog())).isSymLink());
    // For the dangling link this shows that the target was not created through it.
    EXPECT_EQ(fileExists(target), c.targetExists);
    if (c.targetExists) {
      EXPECT_EQ(readFile(target), "keep");
    }
  }
}

TEST_F(ErrorLog, LogIsReadableAndWritableByItsOwnerOnly) {
  // Even with a umask that lets everything through.
  const mode_t old = ::umask(0);
  // The umask belongs to the whole process, so it is widened for this one call and restored before
  // the assertions.
  report();
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(firstLog().c_str(), &st), 0);
  // The mask keeps the permission bits together with setuid, setgid and sticky, and drops the file
  // type, which is checked separately.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}
#endif

}  // namespace
}  // namespace tandry_test
