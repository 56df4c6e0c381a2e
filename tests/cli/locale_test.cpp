// Standard error on a system without a UTF-8 locale (a minimal container,
// cron, a service): the command's own lines and nothing else, whatever Qt
// would say about the locale it was given.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <ostream>
#include <string>

#include "clirun.h"
#include "testsupport.h"

namespace {

struct LocaleCase {
  const char* name;
  const char* lcAll;  // nullptr: unset
  const char* lang;   // nullptr: unset
};

void PrintTo(const LocaleCase& row, std::ostream* out) { *out << row.name; }

class CliLocale : public ::testing::TestWithParam<LocaleCase> {
 protected:
  // Runs tandry with the row's locale; returns its exit status and puts
  // its standard error into `err`.
  int run(const QStringList& args, std::string* err) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LANG", "LC_CTYPE", "LANGUAGE"}) {
      environment.remove(QLatin1String(name));
    }
    if (GetParam().lcAll != nullptr) {
      environment.insert(QStringLiteral("LC_ALL"),
                         QLatin1String(GetParam().lcAll));
    }
    if (GetParam().lang != nullptr) {
      environment.insert(QStringLiteral("LANG"),
                         QLatin1String(GetParam().lang));
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(tandry_test::cliPath()), args);
    if (!process.waitForFinished(20000)) {
      process.kill();
      process.waitForFinished(5000);
      return -1;
    }
    *err = process.readAllStandardError().toStdString();
    return process.exitCode();
  }

  tandry_test::PrivateTempDir tmp_;
  const std::string key_ = tandry_test::uniqueKey("cliutf");
};

TEST_P(CliLocale, StandardErrorCarriesOnlyTheCommandsLines) {
  std::string err;
  EXPECT_EQ(run({QStringLiteral("--version")}, &err), 0);
  EXPECT_EQ(err, "");

  // A failure: one message, every line of it the command's own.
  EXPECT_EQ(run({QStringLiteral("recv"), QStringLiteral("--timeout"),
                 QStringLiteral("0.2"), QString::fromStdString(key_),
                 QString::fromStdString(tmp_.path() + "/copy")},
                &err),
            2);
  EXPECT_EQ(err.rfind("tandry: no channel '" + key_ + "' appeared", 0), 0u)
      << err;
  EXPECT_EQ(err.find("UTF-8"), std::string::npos) << err;
  // Its first line, then the lines that continue it, indented.
  EXPECT_EQ(err.back(), '\n') << err;
  for (std::size_t line = err.find('\n'); line + 1 < err.size();
       line = err.find('\n', line + 1)) {
    EXPECT_EQ(err.compare(line + 1, 2, "  "), 0) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliLocale,
    ::testing::Values(LocaleCase{"Unset", nullptr, nullptr},
                      LocaleCase{"AllC", "C", nullptr},
                      LocaleCase{"AllPosix", "POSIX", nullptr},
                      LocaleCase{"LangC", nullptr, "C"},
                      LocaleCase{"MissingLocale", nullptr, "xx_YY.UTF-8"}),
    [](const ::testing::TestParamInfo<LocaleCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
