// The baseline display: after each change, every row that changed is rewritten
// from its first changed cell to its last, as a straightforward renderer does.
#pragma once

#include <string>

#include "console/text_screen.h"

class PlainDisplay {
 public:
  // The bytes that bring a terminal showing `before` to `after`.
  std::string update(const TextScreen& before, const TextScreen& after);

 private:
  int foreground_ = -1;
};
