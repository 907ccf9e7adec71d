#include "console/board/drop_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// DOOR32.SYS: 1 the comm type (0 local, 1 serial, 2 telnet), 2 the comm or socket
// handle, 3 the baud rate, ..., 10 the emulation (0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP,
// 4 max graphics), 11 the node.
constexpr std::size_t kDoor32CommType = 1;
constexpr std::size_t kDoor32Handle = 2;
constexpr std::size_t kDoor32Baud = 3;
constexpr std::size_t kDoor32Emulation = 10;
constexpr std::int64_t kCommLocal = 0;
constexpr std::int64_t kCommSerial = 1;
constexpr std::int64_t kCommTelnet = 2;
constexpr std::int64_t kEmulationAscii = 0;
constexpr std::int64_t kMostEmulation = 4;

// DOOR.SYS, in its 31- and 52-line forms: 1 the COM port (COM0: local), 2 the baud
// rate, ..., 20 the graphics (GR, NG, or 7E for a 7-bit caller), 21 the page length.
constexpr std::size_t kDoorSysPort = 1;
constexpr std::size_t kDoorSysBaud = 2;
constexpr std::size_t kDoorSysGraphics = 20;
constexpr std::size_t kDoorSysPageLength = 21;
constexpr std::int64_t kMostPageLength = 999;

// DORINFO1.DEF: ..., 4 the COM port (COM0 local), 5 the port's settings beginning with
// the baud rate ("2400 BAUD,N,8,1"), ..., 10 the graphics (0 ASCII; 1 to 3 ANSI, as
// the BBS packages number it).
constexpr std::size_t kDorinfoPort = 4;
constexpr std::size_t kDorinfoBaud = 5;
constexpr std::size_t kDorinfoGraphics = 10;
constexpr std::int64_t kMostDorinfoGraphics = 3;

constexpr int kMostComPort = 99;
constexpr std::size_t kMostDigits = 10;  // kMostBaud's
constexpr char kDosEndOfFile = '\x1A';

char lowered(char character) {
  return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
}

bool sameLetters(std::string_view text, std::string_view lowerCase) {
  if (text.size() != lowerCase.size()) return false;
  for (std::size_t at = 0; at < text.size(); ++at)
    if (lowered(text[at]) != lowerCase[at]) return false;
  return true;
}

// A drop file is text: tabs and line ends are its only control characters, and a
// DOS end-of-file byte may close it.
bool isTextByte(unsigned char byte) {
  return (byte >= 0x20 && byte != 0x7F) || byte == '\t' || byte == '\r' || byte == '\n';
}

// The lines, each without its CR LF or LF; a last line without one counts too.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// A field without the spaces and tabs BBS software pads it with.
std::string_view trimmed(std::string_view field) {
  const std::size_t first = field.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return field.substr(first, field.find_last_not_of(" \t") - first + 1);
}

// A whole number of decimal digits, none above `most`.
std::optional<std::int64_t> numberIn(std::string_view field, std::int64_t most) {
  if (field.empty() || field.size() > kMostDigits) return std::nullopt;
  std::int64_t value = 0;
  for (const char digit : field) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + (digit - '0');
  }
  if (value > most) return std::nullopt;
  return value;
}

// COM0 to COM99, with or without the colon DOOR.SYS writes after it.
std::optional<std::int64_t> comPortOf(std::string_view field) {
  if (field.size() < 4 || !sameLetters(field.substr(0, 3), "com")) return std::nullopt;
  field.remove_prefix(3);
  if (field.back() == ':') field.remove_suffix(1);
  return numberIn(field, kMostComPort);
}

// The lines of a drop file, and what went wrong in them.
class Fields {
 public:
  Fields(std::vector<std::string_view> lines, std::string& problem) : lines_(std::move(lines)), problem_(problem) {}

  // Line `number` (from 1), trimmed; the file is known to hold it.
  std::string_view operator[](std::size_t number) const { return trimmed(lines_[number - 1]); }
  bool reach(std::size_t number, const char* field) {
    if (lines_.size() >= number) return true;
    problem_ = "has " + std::to_string(lines_.size()) + (lines_.size() == 1 ? " line" : " lines") + ", and " + field +
               " is on line " + std::to_string(number);
    return false;
  }
  bool wrong(std::size_t number, const char* field, const char* wanted) {
    problem_ = "has on line " + std::to_string(number) + ", " + field + ", not " + wanted;
    return false;
  }
  // The number on line `number`, in 0 to `most`.
  bool number(std::size_t number, const char* field, std::int64_t most, std::int64_t& value) {
    const std::optional<std::int64_t> read = numberIn((*this)[number], most);
    if (!read) return wrong(number, field, ("a number from 0 to " + std::to_string(most)).c_str());
    value = *read;
    return true;
  }
  bool comPort(std::size_t number, std::int64_t& port) {
    const std::optional<std::int64_t> read = comPortOf((*this)[number]);
    if (!read) return wrong(number, "the COM port", "COM0 to COM99");
    port = *read;
    return true;
  }

 private:
  std::vector<std::string_view> lines_;
  std::string& problem_;
};

bool parseDoor32(Fields& fields, DropFile& dropFile) {
  std::int64_t comm = 0;
  std::int64_t baud = 0;
  std::int64_t emulation = 0;
  if (!fields.reach(kDoor32Emulation, "the emulation") ||
      !fields.number(kDoor32CommType, "the comm type", kCommTelnet, comm) ||
      !fields.number(kDoor32Baud, "the baud rate", kMostBaud, baud) ||
      !fields.number(kDoor32Emulation, "the emulation", kMostEmulation, emulation))
    return false;
  // No handle at all is the terminal the program runs on, whatever the type says.
  std::int64_t handle = -1;
  if (!fields[kDoor32Handle].empty() && !fields.number(kDoor32Handle, "the handle", kMostHandle, handle)) return false;
  const bool handed = comm != kCommLocal && handle >= 0;
  dropFile.line = !handed ? CallerLine::kTerminal : comm == kCommSerial ? CallerLine::kSerial : CallerLine::kTelnet;
  dropFile.handle = handed ? static_cast<int>(handle) : -1;
  dropFile.baud = comm == kCommLocal ? 0 : baud;
  dropFile.graphics = emulation != kEmulationAscii;
  return true;
}

bool parseDoorSys(Fields& fields, DropFile& dropFile) {
  std::int64_t port = 0;
  std::int64_t baud = 0;
  std::int64_t pageLength = 0;
  if (!fields.reach(kDoorSysPageLength, "the page length") || !fields.comPort(kDoorSysPort, port) ||
      !fields.number(kDoorSysBaud, "the baud rate", kMostBaud, baud) ||
      !fields.number(kDoorSysPageLength, "the page length", kMostPageLength, pageLength))
    return false;
  const std::string_view graphics = fields[kDoorSysGraphics];
  const bool ansi = sameLetters(graphics, "gr");
  if (!ansi && !sameLetters(graphics, "ng") && !sameLetters(graphics, "7e"))
    return fields.wrong(kDoorSysGraphics, "the graphics", "GR, NG or 7E");
  dropFile.baud = port == 0 ? 0 : baud;
  dropFile.graphics = ansi;
  return true;
}

bool parseDorinfo(Fields& fields, DropFile& dropFile) {
  std::int64_t port = 0;
  std::int64_t graphics = 0;
  if (!fields.reach(kDorinfoGraphics, "the graphics") || !fields.comPort(kDorinfoPort, port) ||
      !fields.number(kDorinfoGraphics, "the graphics", kMostDorinfoGraphics, graphics))
    return false;
  // "2400 BAUD,N,8,1": the rate, then the word; what follows it is not read.
  const std::string_view settings = fields[kDorinfoBaud];
  const std::size_t space = settings.find(' ');
  const std::optional<std::int64_t> baud = numberIn(settings.substr(0, space), kMostBaud);
  if (!baud || space == std::string_view::npos || settings.size() < space + 5 ||
      !sameLetters(settings.substr(space + 1, 4), "baud"))
    return fields.wrong(kDorinfoBaud, "the port's settings", "a baud rate and BAUD");
  dropFile.baud = port == 0 ? 0 : *baud;
  dropFile.graphics = graphics != 0;
  return true;
}

}  // namespace

std::optional<DropFormat> dropFormatNamed(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (sameLetters(name, "door32.sys")) return DropFormat::kDoor32Sys;
  if (sameLetters(name, "door.sys")) return DropFormat::kDoorSys;
  if (sameLetters(name, "dorinfo.def")) return DropFormat::kDorinfoDef;
  // DORINFO1.DEF to DORINFO9.DEF, and on to DORINFOZ.DEF for nodes past 9.
  constexpr std::string_view kStem = "dorinfo";
  constexpr std::string_view kExtension = ".def";
  if (name.size() != kStem.size() + 1 + kExtension.size()) return std::nullopt;
  const char node = lowered(name[kStem.size()]);
  const bool nodeMark = (node >= '0' && node <= '9') || (node >= 'a' && node <= 'z');
  if (nodeMark && sameLetters(name.substr(0, kStem.size()), kStem) &&
      sameLetters(name.substr(kStem.size() + 1), kExtension))
    return DropFormat::kDorinfoDef;
  return std::nullopt;
}

bool parseDropFile(DropFormat format, std::string_view text, DropFile& dropFile, std::string& problem) {
  if (!text.empty() && text.back() == kDosEndOfFile) text.remove_suffix(1);
  for (const char byte : text)
    if (!isTextByte(static_cast<unsigned char>(byte))) {
      problem = "holds bytes that are not text";
      return false;
    }
  Fields fields(linesOf(text), problem);
  DropFile read;
  const bool parsed = format == DropFormat::kDoor32Sys ? parseDoor32(fields, read)
                      : format == DropFormat::kDoorSys ? parseDoorSys(fields, read)
                                                       : parseDorinfo(fields, read);
  if (parsed) dropFile = read;
  return parsed;
}

bool readDropFile(const char* path, DropFile& dropFile, std::string& problem) {
  problem.clear();
  const std::optional<DropFormat> format = dropFormatNamed(path);
  if (!format) {
    problem = "is not named DOOR32.SYS, DOOR.SYS or DORINFO1.DEF";
    return false;
  }
  // Not blocking, so that a FIFO or a device put in its place cannot hold the open.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    problem = std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  struct stat status {};
  std::string text;
  if (fstat(fd, &status) != 0) {
    problem = std::string("cannot be read: ") + std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    problem = "is a folder";
  } else if (!S_ISREG(status.st_mode)) {
    problem = "is not a regular file";
  } else {
    // One byte more than the most, to tell a file that is too long (or grew).
    text.resize(kMostDropFileBytes + 1);
    std::size_t length = 0;
    while (length < text.size()) {
      const ssize_t got = ::read(fd, text.data() + length, text.size() - length);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
        break;
      }
      if (got == 0) break;
      length += static_cast<std::size_t>(got);
    }
    text.resize(length);
    if (problem.empty() && length > kMostDropFileBytes)
      problem = "is longer than " + std::to_string(kMostDropFileBytes) + " bytes";
  }
  close(fd);
  return problem.empty() && parseDropFile(*format, text, dropFile, problem);
}
