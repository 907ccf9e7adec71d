// Drop files written as BBS software writes them: CR LF line ends, a field a line.
#pragma once

#include <string>
#include <vector>

// Lines as BBS software writes them: each ended by CR LF.
inline std::string dosLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

inline std::string door32(const std::string& comm, const std::string& handle, const std::string& baud,
                          const std::string& emulation) {
  return dosLines({comm, handle, baud, "Test BBS 1.0", "1", "Jo Caller", "jo", "10", "60", emulation, "1"});
}

// DOOR.SYS in its 52-line form, a line each field; the first 31 are the short form.
inline std::vector<std::string> doorSysLines(const std::string& port, const std::string& baud,
                                             const std::string& graphics, const std::string& pageLength) {
  // clang-format off
  return {port, baud, "8", "1", "19200", "Y", "Y", "Y", "Y", "Jo Caller",
          "Town", "555 1212", "555 1212", "PASSWORD", "10", "12", "01/01/99", "3600", "60", graphics,
          pageLength, "N", "1,2,3", "1", "12/31/99", "1", "X", "0", "0", "0",
          "9999", "01/01/70", "C:\\BBS\\MAIN", "C:\\BBS\\GEN", "Sysop", "jo", "00:00", "Y", "N", "Y",
          "7", "0", "01/01/99", "12:00", "12:00", "999", "0", "0", "0", "None",
          "0", "0"};
  // clang-format on
}

inline std::string doorSys(const std::string& port, const std::string& baud, const std::string& graphics,
                           std::size_t lineCount = 52, const std::string& pageLength = "23") {
  std::vector<std::string> lines = doorSysLines(port, baud, graphics, pageLength);
  lines.resize(lineCount);
  return dosLines(lines);
}

inline std::string dorinfo(const std::string& port, const std::string& settings, const std::string& graphics) {
  return dosLines({"Test BBS", "Sys", "Op", port, settings, "0", "Jo", "Caller", "Town", graphics, "10", "60", "-1"});
}

// The same with the trailing spaces some BBS software pads its fields with.
inline std::string withTrailingSpaces(const std::string& text) {
  std::string padded;
  for (const char byte : text) {
    if (byte == '\r') padded += "  ";
    padded += byte;
  }
  return padded;
}
