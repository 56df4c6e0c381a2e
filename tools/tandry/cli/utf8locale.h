// The command's character set: UTF-8 whatever locale it was started with.
#ifndef TANDRY_TOOL_UTF8LOCALE_H
#define TANDRY_TOOL_UTF8LOCALE_H

namespace tool {

// When the locale that the environment gives is not UTF-8 (LANG and LC_ALL
// unset, C, POSIX, or a locale of another character set), switches the
// environment's character set to UTF-8: the same language with UTF-8 where
// the system has it, else C.UTF-8. Qt reads the environment when it starts
// and, from Qt 6.8 on, warns on standard error of every run that it had to
// do this switch itself; done here first, standard error carries the
// command's own lines alone, on cron, in a service or a minimal container.
// Call before QCoreApplication exists. Changes nothing on Windows.
void useUtf8Locale();

}  // namespace tool

#endif  // TANDRY_TOOL_UTF8LOCALE_H
