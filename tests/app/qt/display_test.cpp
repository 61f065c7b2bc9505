/*
 * Checks display_available against a table of environments and argument lists, passing each row's
 * variables through a lookup callback so that the process's own environment need not be changed.
 */
#include "app/qt/display.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kavrel {
namespace {

struct display_case {
  const char* what;
  // A name missing here reads as null, while one mapped to "" reads as an empty string; the table
  // tests both as unset.
  std::map<std::string, std::string> environment;
  std::vector<const char*> arguments;
  bool available;
};

TEST(DisplayAvailable, FromEnvironmentAndQtOptions) {
  const std::vector<display_case> cases = {
      {"nothing set", {}, {}, false},
      {"X11", {{"DISPLAY", ":0"}}, {}, true},
      {"Wayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, {}, true},
      {"platform chosen", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, true},
      {"empty values count as unset",
       {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
       {},
       false},
      {"unrelated variables", {{"HOME", "/root"}, {"XDG_SESSION_TYPE", "tty"}}, {}, false},
      {"-platform option", {}, {"-platform", "offscreen"}, true},
      {"--platform option", {}, {"--platform", "offscreen"}, true},
      {"-display option", {}, {"-display", ":1"}, true},
      {"other arguments", {}, {"12345", "-platformx", "---platform"}, false},
  };
  for (const display_case& c : cases) {
    // The program name fills index 0, so {"-platform", "offscreen"} gives a count of 3; no null
    // pointer ends the array.
    std::vector<const char*> argv = {"kavrel"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto read = [&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      // The pointer stays valid through the call because the string belongs to the row in `cases`.
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(display_available(static_cast<int>(argv.size()), argv.data(), read), c.available)
        << c.what;
  }
}

}  // namespace
}  // namespace kavrel
