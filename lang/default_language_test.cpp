#include "lang/default_language.h"

#include <stdlib.h>

#include <string>

#include "gtest/gtest.h"

namespace korvelin {
namespace {

// Each test runs in its own process (CTest), so changing the environment here is harmless.
TEST(DefaultLanguageIndexTest, FollowsTheFirstLocaleVariableSet) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    int expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 1},
      {nullptr, nullptr, "de_DE.UTF-8", 0},
      {nullptr, nullptr, "en_GB.UTF-8", 1},
      {nullptr, nullptr, "el_GR", 2},
      {nullptr, nullptr, "sv_SE.UTF-8", 3},
      {nullptr, nullptr, "da", 4},
      {nullptr, nullptr, "es_AR.UTF-8", 5},
      {nullptr, nullptr, "zh_TW.UTF-8", 6},
      {nullptr, nullptr, "zh_CN", 6},
      {nullptr, nullptr, "ar_EG.UTF-8", 7},
      {nullptr, nullptr, "it_IT@euro", 8},
      {nullptr, nullptr, "fr_FR.UTF-8", 1},
      {nullptr, nullptr, "pt_BR.UTF-8", 1},
      {nullptr, nullptr, "C", 1},
      {nullptr, nullptr, "POSIX", 1},
      {nullptr, nullptr, "C.UTF-8", 1},
      {"", "de_DE.UTF-8", "sv_SE.UTF-8", 0},
      {"", "", "sv_SE.UTF-8", 3},
      {"it_IT.UTF-8", "de_DE.UTF-8", "sv_SE.UTF-8", 8},
      {"C", "de_DE.UTF-8", "sv_SE.UTF-8", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + "/" +
                 (c.lc_messages ? c.lc_messages : "-") + "/" + (c.lang ? c.lang : "-"));
    auto set = [](const char* name, const char* value) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    };
    set("LC_ALL", c.lc_all);
    set("LC_MESSAGES", c.lc_messages);
    set("LANG", c.lang);
    EXPECT_EQ(DefaultLanguageIndex(), c.expected);
  }
}

}  // namespace
}  // namespace korvelin
