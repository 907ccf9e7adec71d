// A terminal's name turned into its profile: from its own terminfo description,
// read once, or with none, from a table by name. The only way into this layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/description/glyphs.h"
#include "console/description/terminal_profile.h"

// The profile of the terminal `name` for the locale's `charset` (and COLORTERM's
// `colorterm`, none for a caller), from the description found in the usual
// directories (or in `directories`); with none, from the table's row for the name.
// Nothing when neither a description nor the table knows the name.
std::optional<TerminalProfile> describeKnown(std::string_view name, const char* colorterm, Charset charset);
std::optional<TerminalProfile> describeKnown(std::string_view name, const char* colorterm, Charset charset,
                                             const std::vector<std::string>& directories);

// The same for TERM, which may be unset: a name nobody knows gets the xterm-like
// default.
TerminalProfile describe(const char* term, const char* colorterm, Charset charset);
TerminalProfile describe(const char* term, const char* colorterm, Charset charset,
                         const std::vector<std::string>& directories);

// The PC-ANSI terminals BBS callers use, by one of their names: code page 437.
bool isPcAnsiName(std::string_view name);
