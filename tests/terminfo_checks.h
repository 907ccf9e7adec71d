// What the tests of terminal descriptions share: the installed database, and a
// capability expanded as the program would send it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "console/description/terminfo_parameters.h"

// The system's own directories in their search order, whatever TERMINFO, HOME and
// TERMINFO_DIRS say where the tests run.
inline const std::vector<std::string> kSystemDirectories = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};

// `capability` expanded over `parameters`; empty when it is absent or fails.
inline std::string expanded(std::string_view capability, std::initializer_list<int> parameters = {}) {
  return capability.empty() ? std::string() : expandTerminfo(capability, parameters).value_or("");
}
