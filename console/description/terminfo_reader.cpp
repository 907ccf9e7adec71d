/*
 * Reads compiled terminfo descriptions: finds the file for a terminal name in a list of
 * directories and turns its bytes into a TerminfoEntry. findTerminfo checks the name, tries two
 * path layouts in each directory, and hands each file it can read to parseTerminfo, which walks
 * the sections in file order through one Bytes cursor. That order matters, since each section
 * starts where the one before it ended. A fault in the standard part rejects the whole entry,
 * while a fault in the extended part leaves the entry with its standard capabilities alone. The
 * accessors answer an unknown index or name as if the capability were absent.
 */
#include "console/description/terminfo_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kLegacyMagic = 0432;     // 16-bit numbers
constexpr int kExtendedMagic = 01036;  // 32-bit numbers
// The magic number and the five counts after it; parseTerminfo reads the magic by itself, so it
// asks readCounts for one fewer.
constexpr std::size_t kHeaderShorts = 6;
constexpr std::size_t kExtendedHeaderShorts = 5;
constexpr std::size_t kMaxNameLength = 128;
// Negative numbers in the file, whether absent or cancelled, all become this one value, so callers
// have a single case to test.
constexpr int kAbsent = -1;
// In search order: an earlier directory's description hides a later one's.
constexpr const char* kSystemDirectories[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};

// A cursor over the file's bytes that never reads past their end.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t at() const { return at_; }
  // Subtracts instead of adding `count` to the position, so a huge count cannot wrap around and
  // seem to fit; the first comparison keeps the subtraction itself from wrapping.
  bool has(std::size_t count) const { return at_ <= bytes_.size() && bytes_.size() - at_ >= count; }
  bool skip(std::size_t count) {
    if (!has(count)) return false;
    at_ += count;
    return true;
  }
  // Short integers stand on even offsets: a pad byte may come first.
  bool align() { return at_ % 2 == 0 || skip(1); }
  // Reads a little-endian signed integer of 2 or 4 bytes. The result is sign-extended from its own
  // width: the bytes FF FF give -1 at width 2, not 65535, which is how absent values and offsets
  // stay negative. On failure neither the position nor `value` changes.
  bool little(std::size_t width, int& value) {
    if (!has(width)) return false;
    std::uint32_t raw = 0;
    for (std::size_t byte = 0; byte < width; ++byte) raw |= std::uint32_t{bytes_[at_ + byte]} << (8 * byte);
    at_ += width;
    value = width == 2 ? static_cast<std::int16_t>(raw) : static_cast<std::int32_t>(raw);
    return true;
  }
  // Does no check of its own: the caller must have had a true has(count) first, as a subspan past
  // the end is undefined. The span points into the caller's bytes and copies nothing.
  std::span<const std::uint8_t> take(std::size_t count) {
    const auto part = bytes_.subspan(at_, count);
    at_ += count;
    return part;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// The NUL-ended string at `offset` of `table`; nothing when it lies outside or has
// no NUL before the table ends.
std::optional<std::string> stringAt(std::span<const std::uint8_t> table, int offset) {
  // A negative offset marks a string the terminal does not have, so it gives nothing here instead
  // of failing the parse.
  if (offset < 0 || static_cast<std::size_t>(offset) >= table.size()) return std::nullopt;
  for (std::size_t end = static_cast<std::size_t>(offset); end < table.size(); ++end)
    if (table[end] == 0)
      return std::string(reinterpret_cast<const char*>(table.data()) + offset, end - static_cast<std::size_t>(offset));
  return std::nullopt;
}

// Refusing negative counts makes the later casts to size_t sound and holds each count to 32767,
// which also bounds what is allocated before the data itself has been checked.
bool readCounts(Bytes& in, std::size_t count, int (&values)[kHeaderShorts]) {
  for (std::size_t index = 0; index < count; ++index)
    if (!in.little(2, values[index]) || values[index] < 0) return false;
  return true;
}

// The extended capabilities: their values, then their names at the end of the
// extended string table. The header's fourth count is how many items the table
// holds (an absent or cancelled value holds none there); like ncurses, the reader
// does not rely on it: every value and every name has its offset. Nothing of the
// extended part is kept unless all of it reads.
void parseExtended(Bytes& in, std::size_t numberWidth, TerminfoEntry& entry) {
  int counts[kHeaderShorts] = {};
  if (!in.align() || !readCounts(in, kExtendedHeaderShorts, counts)) return;
  const auto booleanCount = static_cast<std::size_t>(counts[0]);
  const auto numberCount = static_cast<std::size_t>(counts[1]);
  const auto stringCount = static_cast<std::size_t>(counts[2]);
  const auto tableSize = static_cast<std::size_t>(counts[4]);
  const std::size_t nameCount = booleanCount + numberCount + stringCount;
  if (!in.has(booleanCount)) return;
  const auto booleans = in.take(booleanCount);
  std::vector<int> numbers(numberCount);
  // The values' offsets come first, then one offset for each name: booleans, numbers, strings, in
  // that order.
  std::vector<int> offsets(stringCount + nameCount);
  if (!in.align()) return;
  for (int& number : numbers)
    if (!in.little(numberWidth, number)) return;
  for (int& offset : offsets)
    if (!in.little(2, offset)) return;
  if (!in.has(tableSize)) return;
  const auto table = in.take(tableSize);
  std::vector<std::optional<std::string>> values(stringCount);
  // With the values "abc" and "de" present, the names start at byte 4 + 3 = 7 of the table, and a
  // name's offset counts from there.
  std::size_t namesBase = 0;  // the names follow the values present, as ncurses counts them
  for (std::size_t index = 0; index < stringCount; ++index) {
    values[index] = stringAt(table, offsets[index]);
    if (values[index]) namesBase += values[index]->size() + 1;
  }
  // Two offsets may point at the same string, which is then counted twice, so the sum can exceed
  // the table; subspan below needs a start within it.
  if (namesBase > table.size()) return;
  std::vector<std::string> names;
  for (std::size_t index = 0; index < nameCount; ++index) {
    const int offset = offsets[stringCount + index];
    auto name = offset < 0 ? std::nullopt : stringAt(table.subspan(namesBase), offset);
    if (!name || name->empty()) return;
    names.push_back(std::move(*name));
  }
  // The entry is first touched here, after every check has passed, so an early return above leaves
  // it as it was.
  for (std::size_t index = 0; index < booleanCount; ++index)
    entry.extendedBooleans.emplace_back(names[index], booleans[index] == 1);
  for (std::size_t index = 0; index < numberCount; ++index)
    entry.extendedNumbers.emplace_back(names[booleanCount + index], numbers[index] < 0 ? kAbsent : numbers[index]);
  for (std::size_t index = 0; index < stringCount; ++index)
    entry.extendedStrings.emplace_back(names[booleanCount + numberCount + index], std::move(values[index]));
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// At most the first 64 KiB of a regular file; a FIFO or a device is never waited on.
// The buffer is the file's size: a description is a few KiB, and every page filled
// stays with the program after the parse.
std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) {
  // O_NONBLOCK lets the open of a FIFO return without a writer, and O_NOCTTY keeps a terminal
  // device from becoming the controlling one; the type is checked only after opening.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::vector<std::uint8_t>> contents;
  // Asks the open descriptor, not the path, so the file checked is the file read even if the path
  // is replaced meanwhile.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    const auto size = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
    std::vector<std::uint8_t> bytes(std::min(size, kMaxTerminfoFileBytes));
    std::size_t length = 0;
    // A read may return less than asked, so it repeats until the buffer is full. End of file or an
    // error other than EINTR stops it, and the bytes read so far are kept for the parser to judge.
    while (length < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + length, bytes.size() - length);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      length += static_cast<std::size_t>(got);
    }
    bytes.resize(length);
    contents = std::move(bytes);
  }
  ::close(fd);
  return contents;
}

}  // namespace

bool TerminfoEntry::flag(int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < booleans.size() && booleans[static_cast<std::size_t>(index)];
}

int TerminfoEntry::number(int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < numbers.size() ? numbers[static_cast<std::size_t>(index)]
                                                                        : kAbsent;
}

// The view points into this entry's own string, so it must not outlive the entry or a change to
// its strings.
std::optional<std::string_view> TerminfoEntry::string(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= strings.size()) return std::nullopt;
  const auto& value = strings[static_cast<std::size_t>(index)];
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

bool TerminfoEntry::flag(std::string_view extendedName) const {
  for (const auto& [name, value] : extendedBooleans)
    if (name == extendedName) return value;
  return false;
}

int TerminfoEntry::number(std::string_view extendedName) const {
  for (const auto& [name, value] : extendedNumbers)
    if (name == extendedName) return value;
  return kAbsent;
}

std::optional<std::string_view> TerminfoEntry::string(std::string_view extendedName) const {
  for (const auto& [name, value] : extendedStrings)
    if (name == extendedName) return value ? std::optional<std::string_view>(*value) : std::nullopt;
  return std::nullopt;
}

std::optional<TerminfoEntry> parseTerminfo(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxTerminfoFileBytes) bytes = bytes.first(kMaxTerminfoFileBytes);
  Bytes in(bytes);
  int magic = 0;
  if (!in.little(2, magic) || (magic != kLegacyMagic && magic != kExtendedMagic)) return std::nullopt;
  const std::size_t numberWidth = magic == kExtendedMagic ? 4 : 2;
  int counts[kHeaderShorts] = {};
  if (!readCounts(in, kHeaderShorts - 1, counts)) return std::nullopt;
  const auto namesSize = static_cast<std::size_t>(counts[0]);
  const auto booleanCount = static_cast<std::size_t>(counts[1]);
  const auto numberCount = static_cast<std::size_t>(counts[2]);
  const auto stringCount = static_cast<std::size_t>(counts[3]);
  const auto tableSize = static_cast<std::size_t>(counts[4]);

  TerminfoEntry entry;
  if (namesSize == 0 || !in.has(namesSize)) return std::nullopt;
  const auto names = in.take(namesSize);
  std::size_t end = 0;
  while (end < names.size() && names[end] != 0) ++end;
  if (end == names.size() || end == 0) return std::nullopt;  // the names must end in their NUL
  const std::string_view line(reinterpret_cast<const char*>(names.data()), end);
  // "ab|cd" gives "ab" from 0 to 2, then "cd" from 3 to 5; `from` becomes 6, past the size of 5,
  // and the loop ends.
  for (std::size_t from = 0; from <= line.size();) {
    const std::size_t bar = std::min(line.find('|', from), line.size());
    entry.names.emplace_back(line.substr(from, bar - from));
    from = bar + 1;
  }

  if (!in.has(booleanCount)) return std::nullopt;
  for (const std::uint8_t value : in.take(booleanCount)) entry.booleans.push_back(value == 1);
  // The names and booleans together may take an odd number of bytes, and the numbers then start
  // after one pad byte.
  if (!in.align()) return std::nullopt;
  entry.numbers.resize(numberCount);
  for (int& number : entry.numbers) {
    if (!in.little(numberWidth, number)) return std::nullopt;
    if (number < 0) number = kAbsent;
  }
  std::vector<int> offsets(stringCount);
  for (int& offset : offsets)
    if (!in.little(2, offset)) return std::nullopt;
  if (!in.has(tableSize)) return std::nullopt;
  const auto table = in.take(tableSize);
  entry.strings.reserve(stringCount);
  for (const int offset : offsets) entry.strings.push_back(stringAt(table, offset));

  // The result is not checked: a description without a readable extended part is still a valid
  // one.
  if (in.has(1)) parseExtended(in, numberWidth, entry);
  return entry;
}

// The name becomes the last part of a path in findTerminfo, so a slash or ".." that could lead out
// of the directory is refused.
bool isLookupName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos) return false;
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

std::vector<std::string> terminfoDirectories(const char* terminfo, const char* home, const char* terminfoDirs) {
  std::vector<std::string> directories;
  const auto add = [&](std::string directory) {
    // Drops empty paths, such as a TERMINFO set to nothing, and repeats, so a directory keeps its
    // earliest place in the search.
    if (directory.empty()) return;
    for (const std::string& known : directories)
      if (known == directory) return;
    directories.push_back(std::move(directory));
  };
  if (terminfo) add(terminfo);
  if (home && *home) add(std::string(home) + "/.terminfo");
  if (terminfoDirs) {
    const std::string_view list = terminfoDirs;
    for (std::size_t from = 0; from <= list.size();) {
      const std::size_t colon = std::min(list.find(':', from), list.size());
      const std::string_view element = list.substr(from, colon - from);
      // An empty element stands for the system directories at that place: "/a::/b" searches /a,
      // the three system ones, then /b, and the final loop adds nothing more.
      if (element.empty()) {
        for (const char* system : kSystemDirectories) add(system);
      } else {
        add(std::string(element));
      }
      from = colon + 1;
    }
  }
  for (const char* system : kSystemDirectories) add(system);
  return directories;
}

std::vector<std::string> terminfoDirectories() {
  return terminfoDirectories(std::getenv("TERMINFO"), std::getenv("HOME"), std::getenv("TERMINFO_DIRS"));
}

std::optional<TerminfoEntry> findTerminfo(std::string_view name, const std::vector<std::string>& directories) {
  if (!isLookupName(name)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  const auto first = static_cast<unsigned char>(name[0]);
  const std::string byLetter = std::string(1, name[0]) + "/" + std::string(name);
  // The same directory named by the first byte in hex: "xterm" is looked for as x/xterm, then as
  // 78/xterm.
  const std::string byHex = std::string{kHex[first >> 4], kHex[first & 0x0F]} + "/" + std::string(name);
  for (const std::string& directory : directories) {
    if (!isDirectory(directory)) continue;
    for (const std::string* layout : {&byLetter, &byHex}) {
      const auto bytes = readFile(directory + "/" + *layout);
      if (!bytes) continue;
      // A file that does not parse does not end the search; the next layout or directory may still
      // hold a good one.
      if (auto entry = parseTerminfo(*bytes)) return entry;
    }
  }
  return std::nullopt;
}
