// Telnet bytes as a reader of the protocol writes them: "IAC DO TTYPE", "SB NAWS 80 25
// SE", data as quoted text, so that a failure reads as the talk went.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/caller/telnet.h"

inline std::string telnetOptionName(std::uint8_t option) {
  switch (option) {
    case telnet::kBinary: return "BINARY";
    case telnet::kEcho: return "ECHO";
    case telnet::kSuppressGoAhead: return "SGA";
    case telnet::kTimingMark: return "TM";
    case telnet::kTerminalType: return "TTYPE";
    case telnet::kWindowSize: return "NAWS";
    default: return std::to_string(option);
  }
}

inline std::string telnetVerbs(std::string_view bytes) {
  using namespace telnet;
  std::string out;
  const auto word = [&](const std::string& text) {
    if (!out.empty()) out += ' ';
    out += text;
  };
  bool quoted = false;  // inside a run of data shown as text
  const auto endQuote = [&] {
    if (quoted) out += '"';
    quoted = false;
  };
  bool inSub = false;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const auto byte = static_cast<std::uint8_t>(bytes[at]);
    const auto next = at + 1 < bytes.size() ? static_cast<std::uint8_t>(bytes[at + 1]) : -1;
    if (byte == kIac && next == kIac) {
      endQuote();
      word("255");
      ++at;
      continue;
    }
    if (byte == kIac && next >= 0) {
      endQuote();
      ++at;
      if (next == kSb) {
        word("IAC SB");
        inSub = true;
        if (at + 1 < bytes.size()) word(telnetOptionName(static_cast<std::uint8_t>(bytes[++at])));
      } else if (next == kSe) {
        word("IAC SE");
        inSub = false;
      } else if (next >= kWill && next <= kDont && at + 1 < bytes.size()) {
        static const char* const kVerbs[] = {"WILL", "WONT", "DO", "DONT"};
        word(std::string("IAC ") + kVerbs[next - kWill] + " " +
             telnetOptionName(static_cast<std::uint8_t>(bytes[++at])));
      } else {
        word("IAC " + std::to_string(next));
      }
      continue;
    }
    if (!inSub && byte >= 0x20 && byte < 0x7F) {
      if (!quoted) {
        word("\"");
        quoted = true;
      }
      out += static_cast<char>(byte);
      continue;
    }
    endQuote();
    word(std::to_string(byte));
  }
  endQuote();
  return out.empty() ? "(nothing)" : out;
}
