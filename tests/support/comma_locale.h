// A decimal comma for tests of number text, as a host application sets one:
// the C library's LC_NUMERIC switched to a locale that writes 2,5 (what
// setlocale(LC_ALL, "") does under a German locale), or a global C++ locale
// whose numpunct writes 2,5 and groups digits by threes with '.'. Each guard
// puts the "C" form back when it ends.
#pragma once

#include <locale.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <locale>
#include <string>

#include "scratch_folder.h"

class CommaNumpunct : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// std::locale::global with a decimal comma for the life of the guard.
class CommaGlobalLocale {
 public:
  CommaGlobalLocale() : old_(std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct))) {}
  ~CommaGlobalLocale() { std::locale::global(old_); }
  CommaGlobalLocale(const CommaGlobalLocale&) = delete;
  CommaGlobalLocale& operator=(const CommaGlobalLocale&) = delete;

 private:
  std::locale old_;
};

// LC_NUMERIC with a decimal comma for the life of the guard: an installed
// locale when there is one, else a numbers-only locale built once per test
// run with localedef from the system's locale sources. active() is false
// when neither can be had; the test then skips.
class CommaNumericLocale {
 public:
  CommaNumericLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"})
      if (switch_to(name)) return;
    const std::string& folder = built_locale_folder();
    if (folder.empty()) return;
    // setlocale reads LOCPATH when it loads a locale, and only then.
    ::setenv("LOCPATH", folder.c_str(), 1);
    switch_to("comma.UTF-8");
    ::unsetenv("LOCPATH");
  }
  ~CommaNumericLocale() { ::setlocale(LC_NUMERIC, "C"); }
  CommaNumericLocale(const CommaNumericLocale&) = delete;
  CommaNumericLocale& operator=(const CommaNumericLocale&) = delete;

  bool active() const { return active_; }

 private:
  bool switch_to(const char* name) {
    if (!::setlocale(LC_NUMERIC, name)) return false;
    active_ = ::localeconv()->decimal_point[0] == ',';
    if (!active_) ::setlocale(LC_NUMERIC, "C");
    return active_;
  }

  static const std::string& built_locale_folder() {
    static const ScratchFolder folder;
    static const std::string built = [] {
      if (folder.path().empty()) return std::string();
      const std::string source = folder / "comma";
      std::ofstream(source) << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                               "grouping 3;3\nEND LC_NUMERIC\n";
      const std::string target = folder / "comma.UTF-8";
      const pid_t child = ::fork();
      if (child == 0) {
        // Its warnings (the categories left out) go nowhere; whether the
        // locale came out is for setlocale to say.
        ::freopen("/dev/null", "w", stderr);
        ::freopen("/dev/null", "w", stdout);
        ::execlp("localedef", "localedef", "-c", "-i", source.c_str(), "-f", "UTF-8", target.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
      }
      int status = 0;
      if (child > 0)
        while (::waitpid(child, &status, 0) < 0) {
        }
      return folder.path();
    }();
    return built;
  }

  bool active_ = false;
};
