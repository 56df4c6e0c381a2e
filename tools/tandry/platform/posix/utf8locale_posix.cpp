#include "cli/utf8locale.h"

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <strings.h>

#include <string>

namespace tool {

namespace {

bool characterSetIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 ||
                                strcasecmp(codeset, "utf8") == 0);
}

// "de_DE.ISO-8859-1@euro" -> "de_DE.UTF-8", "C" -> "C.UTF-8".
std::string sameLanguageInUtf8(const char* name) {
  std::string language = name != nullptr ? name : "C";
  const std::string::size_type cut = language.find_first_of(".@");
  if (cut != std::string::npos) language.erase(cut);
  if (language.empty() || language == "POSIX") language = "C";
  return language + ".UTF-8";
}

}  // namespace

void useUtf8Locale() {
  // Fails, changing nothing, when the environment names a locale that the
  // system lacks; Qt's own attempt then fails the same way.
  const bool environmentWorks = setlocale(LC_ALL, "") != nullptr;
  if (environmentWorks && characterSetIsUtf8()) return;
  std::string wanted = sameLanguageInUtf8(setlocale(LC_CTYPE, nullptr));
  if (setlocale(LC_CTYPE, wanted.c_str()) == nullptr) {
    wanted = "C.UTF-8";
    if (setlocale(LC_CTYPE, wanted.c_str()) == nullptr) return;  // none here
  }
  // LC_ALL, when set, overrides every category; otherwise LC_CTYPE alone
  // is the character set, and the other categories stay as they were,
  // unless one of them names a missing locale.
  const char* all = getenv("LC_ALL");
  const bool allSet = all != nullptr && *all != '\0';
  setenv(allSet || !environmentWorks ? "LC_ALL" : "LC_CTYPE", wanted.c_str(),
         1);
}

}  // namespace tool
