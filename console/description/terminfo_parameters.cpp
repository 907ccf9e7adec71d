#include "console/description/terminfo_parameters.h"

#include <cstdint>

namespace {

constexpr int kStackDepth = 32;
constexpr int kVariables = 26;
constexpr int kMaxWidth = 512;  // a field wider than any capability needs is a malformed one
constexpr std::size_t kExpandedLimit = 1024;

struct Value {
  int number = 0;
  const char* text = nullptr;  // set: a string
};

// One expansion's working state; everything lives on the caller's stack.
class Expander {
 public:
  Expander(std::string_view capability, char* out, std::size_t capacity)
      : in_(capability), out_(out), capacity_(capacity) {}

  bool run(const TerminfoParameter* given, int count);
  std::size_t length() const { return length_; }

 private:
  bool put(char byte) {
    if (length_ >= capacity_) return false;
    out_[length_++] = byte;
    return true;
  }
  bool push(Value value) {
    if (depth_ >= kStackDepth) return false;
    stack_[depth_++] = value;
    return true;
  }
  bool pop(Value& value) {
    if (depth_ == 0) return false;
    value = stack_[--depth_];
    return true;
  }
  bool popNumber(int& number) {
    Value value;
    if (!pop(value) || value.text) return false;
    number = value.number;
    return true;
  }
  bool atEnd() const { return at_ >= in_.size(); }
  char next() { return in_[at_++]; }

  // What a printf-like code asks for, and the field it makes.
  struct Conversion {
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    int width = 0;
    int precision = -1;
    char letter = 0;  // d, o, x, X or s
  };
  struct Field {
    char prefix[3];
    int prefixLength = 0;
    char body[kMaxWidth + 24];
    int bodyLength = 0;
  };

  bool code();
  bool character();
  bool parameter();
  bool variableCode(char c);
  bool quotedCharacter();
  bool literal();
  bool stringLength();
  bool unary(char operation);
  bool increment();
  bool condition();
  bool format(char first);
  bool readConversion(char first, Conversion& conversion);
  bool stringField(Conversion& conversion, Field& field);
  bool numberField(Conversion& conversion, Field& field);
  bool putField(const Conversion& conversion, const Field& field);
  bool binary(char operation);
  bool padding();
  void skipBranch(bool toElse);
  int* variable(char name);

  std::string_view in_;
  std::size_t at_ = 0;
  char* out_;
  std::size_t capacity_;
  std::size_t length_ = 0;
  Value stack_[kStackDepth];
  int depth_ = 0;
  Value parameters_[kMaxTerminfoParameters];
  int dynamic_[kVariables] = {};
  int fixed_[kVariables] = {};  // the "static" ones; they do not outlive the expansion
  bool incremented_ = false;    // %i has added its one
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Wraps to 32 bits as the terminals' own arithmetic would; never undefined.
int wrap(std::int64_t value) { return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value))); }

bool Expander::run(const TerminfoParameter* given, int count) {
  if (count < 0 || count > kMaxTerminfoParameters) return false;
  for (int index = 0; index < count; ++index) parameters_[index] = {given[index].number, given[index].text};
  while (!atEnd()) {
    const char byte = next();
    if (byte == '%') {
      if (!code()) return false;
    } else if (byte == '$' && !atEnd() && in_[at_] == '<') {
      if (!padding()) return false;
    } else if (!put(byte)) {
      return false;
    }
  }
  return true;
}

// After a '$' at `at`: $<5>, $<2*/>, $<1.5> is a delay, which a terminal of today does
// not need; how many bytes it takes up, the '$' included. Anything else after a
// '$' is text: 0.
std::size_t paddingLength(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || text[at + 1] != '<') return 0;
  std::size_t end = at + 2;
  while (end < text.size() && (isDigit(text[end]) || text[end] == '.' || text[end] == '*' || text[end] == '/')) ++end;
  return end < text.size() && text[end] == '>' ? end + 1 - at : 0;
}

bool Expander::padding() {
  const std::size_t length = paddingLength(in_, at_ - 1);
  if (length == 0) return put('$');
  at_ += length - 1;
  return true;
}

int* Expander::variable(char name) {
  if (name >= 'a' && name <= 'z') return &dynamic_[name - 'a'];
  if (name >= 'A' && name <= 'Z') return &fixed_[name - 'A'];
  return nullptr;
}

bool Expander::code() {
  if (atEnd()) return false;
  const char c = next();
  switch (c) {
    case '%': return put('%');
    case 'c': return character();
    case 'p': return parameter();
    case 'P':
    case 'g': return variableCode(c);
    case '\'': return quotedCharacter();
    case '{': return literal();
    case 'l': return stringLength();
    case '+':
    case '-':
    case '*':
    case '/':
    case 'm':
    case '&':
    case '|':
    case '^':
    case '=':
    case '>':
    case '<':
    case 'A':
    case 'O': return binary(c);
    case '!':
    case '~': return unary(c);
    case 'i': return increment();
    case '?':
    case ';': return true;
    case 't': return condition();
    case 'e':  // the end of a branch taken: the rest up to %; is not
      skipBranch(false);
      return true;
    default: return format(c);
  }
}

// %c: the number on the stack as a byte.
bool Expander::character() {
  int number = 0;
  return popNumber(number) && put(static_cast<char>(number));
}

// %p1 to %p9: a parameter onto the stack.
bool Expander::parameter() {
  if (atEnd()) return false;
  const char digit = next();
  if (digit < '1' || digit > '9') return false;
  return push(parameters_[digit - '1']);
}

// %Px pops into variable x, %gx pushes it.
bool Expander::variableCode(char c) {
  if (atEnd()) return false;
  int* slot = variable(next());
  if (!slot) return false;
  return c == 'P' ? popNumber(*slot) : push({*slot, nullptr});
}

// %'x': the character's code onto the stack.
bool Expander::quotedCharacter() {
  if (at_ + 1 >= in_.size() || in_[at_ + 1] != '\'') return false;
  const auto character = static_cast<unsigned char>(next());
  ++at_;
  return push({character, nullptr});
}

// %{n}: a decimal constant onto the stack.
bool Expander::literal() {
  bool negative = false;
  if (!atEnd() && in_[at_] == '-') {
    negative = true;
    ++at_;
  }
  std::int64_t number = 0;
  int digits = 0;
  while (!atEnd() && isDigit(in_[at_])) {
    number = number * 10 + (next() - '0');
    if (++digits > 10) return false;
  }
  if (digits == 0 || atEnd() || next() != '}') return false;
  return push({wrap(negative ? -number : number), nullptr});
}

// %l: the length of the string on the stack.
bool Expander::stringLength() {
  Value value;
  if (!pop(value) || !value.text) return false;
  int length = 0;
  while (value.text[length] != '\0' && length < kMaxWidth) ++length;
  return push({length, nullptr});
}

bool Expander::unary(char operation) {
  int number = 0;
  if (!popNumber(number)) return false;
  return push({operation == '!' ? (number == 0 ? 1 : 0) : ~number, nullptr});
}

// %i: once, the first two parameters from 1; a second %i (vt100-s's csr has two)
// adds nothing more.
bool Expander::increment() {
  if (incremented_) return true;
  incremented_ = true;
  for (int index = 0; index < 2; ++index)
    if (!parameters_[index].text) parameters_[index].number = wrap(std::int64_t{parameters_[index].number} + 1);
  return true;
}

// %t: a false condition skips to its %e or %;.
bool Expander::condition() {
  int value = 0;
  if (!popNumber(value)) return false;
  if (value == 0) skipBranch(true);
  return true;
}

bool Expander::binary(char operation) {
  int right = 0;
  int left = 0;
  if (!popNumber(right) || !popNumber(left)) return false;
  const std::int64_t a = left;
  const std::int64_t b = right;
  std::int64_t result = 0;
  switch (operation) {
    case '+': result = a + b; break;
    case '-': result = a - b; break;
    case '*': result = a * b; break;
    case '/':
      if (b == 0) return false;
      result = a / b;
      break;
    case 'm':
      if (b == 0) return false;
      result = a % b;
      break;
    case '&': result = a & b; break;
    case '|': result = a | b; break;
    case '^': result = a ^ b; break;
    case '=': result = a == b; break;
    case '>': result = a > b; break;
    case '<': result = a < b; break;
    case 'A': result = a != 0 && b != 0; break;
    case 'O': result = a != 0 || b != 0; break;
    default: return false;
  }
  return push({wrap(result), nullptr});
}

// After a false %t: on to just past the matching %e or %;. After a branch taken,
// at its %e: on to just past the matching %;. Only forward, so nothing loops.
void Expander::skipBranch(bool toElse) {
  int depth = 0;
  while (!atEnd()) {
    if (next() != '%' || atEnd()) continue;
    const char c = next();
    if (c == '\'') {
      at_ = at_ + 2 <= in_.size() ? at_ + 2 : in_.size();  // a quoted character may be a '%'
    } else if (c == '?') {
      ++depth;
    } else if (c == ';') {
      if (depth == 0) return;
      --depth;
    } else if (c == 'e' && depth == 0 && toElse) {
      return;
    }
  }
}

// %[[:]flags][width[.precision]][doxXs], as printf formats an int or a string.
bool Expander::format(char first) {
  Conversion conversion;
  if (!readConversion(first, conversion)) return false;
  Field field;
  if (conversion.letter == 's') {
    if (!stringField(conversion, field)) return false;
  } else if (!numberField(conversion, field)) {
    return false;
  }
  return putField(conversion, field);
}

// The flags, width, precision and conversion after the '%' (`first` the first of
// them); false when they are malformed.
bool Expander::readConversion(char first, Conversion& conversion) {
  char c = first;
  const bool colon = c == ':';
  if (colon) {
    if (atEnd()) return false;
    c = next();
  }
  for (;;) {
    if (c == '#')
      conversion.alternate = true;
    else if (c == ' ')
      conversion.space = true;
    else if (c == '0')
      conversion.zero = true;
    else if (colon && c == '-')
      conversion.left = true;
    else if (colon && c == '+')
      conversion.plus = true;
    else
      break;
    if (atEnd()) return false;
    c = next();
  }
  while (isDigit(c)) {
    conversion.width = conversion.width * 10 + (c - '0');
    if (conversion.width > kMaxWidth || atEnd()) return false;
    c = next();
  }
  if (c == '.') {
    conversion.precision = 0;
    if (atEnd()) return false;
    c = next();
    while (isDigit(c)) {
      conversion.precision = conversion.precision * 10 + (c - '0');
      if (conversion.precision > kMaxWidth || atEnd()) return false;
      c = next();
    }
  }
  if (c != 's' && c != 'd' && c != 'o' && c != 'x' && c != 'X') return false;
  conversion.letter = c;
  return true;
}

// %s: the string on the stack, cut at the precision; never zero-filled.
bool Expander::stringField(Conversion& conversion, Field& field) {
  Value value;
  if (!pop(value) || !value.text) return false;  // a number asked for as a string
  for (int index = 0; value.text[index] != '\0' && (conversion.precision < 0 || index < conversion.precision);
       ++index) {
    if (field.bodyLength >= kMaxWidth) return false;
    field.body[field.bodyLength++] = value.text[index];
  }
  conversion.zero = false;
  return true;
}

// %d, %o, %x, %X: the number on the stack, its sign or base prefix apart from its
// digits, so that zeros fill between them.
bool Expander::numberField(Conversion& conversion, Field& field) {
  const char c = conversion.letter;
  int number = 0;
  if (!popNumber(number)) return false;
  const bool negative = c == 'd' && number < 0;
  std::uint32_t magnitude = negative ? 0u - static_cast<std::uint32_t>(number) : static_cast<std::uint32_t>(number);
  const std::uint32_t base = c == 'd' ? 10 : c == 'o' ? 8 : 16;
  const char* digits = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[16];
  int count = 0;
  if (magnitude != 0 || conversion.precision != 0) {
    do {
      reversed[count++] = digits[magnitude % base];
      magnitude /= base;
    } while (magnitude != 0);
  }
  if (negative)
    field.prefix[field.prefixLength++] = '-';
  else if (c == 'd' && conversion.plus)
    field.prefix[field.prefixLength++] = '+';
  else if (c == 'd' && conversion.space)
    field.prefix[field.prefixLength++] = ' ';
  if (conversion.alternate && c != 'd') {
    if (c == 'o' && (count == 0 || reversed[count - 1] != '0') && conversion.precision <= count)
      field.prefix[field.prefixLength++] = '0';
    if (c != 'o' && number != 0) {
      field.prefix[field.prefixLength++] = '0';
      field.prefix[field.prefixLength++] = c;
    }
  }
  for (int pad = count; pad < conversion.precision; ++pad) field.body[field.bodyLength++] = '0';
  while (count > 0) field.body[field.bodyLength++] = reversed[--count];
  if (conversion.precision >= 0) conversion.zero = false;
  return true;
}

// The field padded to its width: spaces before it, or zeros between its prefix and
// its body, or spaces after it when it is left-aligned.
bool Expander::putField(const Conversion& conversion, const Field& field) {
  const int fill = conversion.width - field.prefixLength - field.bodyLength;
  const auto putRepeated = [&](char byte, int times) {
    for (int pad = 0; pad < times; ++pad)
      if (!put(byte)) return false;
    return true;
  };
  const auto putBytes = [&](const char* bytes, int length) {
    for (int index = 0; index < length; ++index)
      if (!put(bytes[index])) return false;
    return true;
  };
  if (!conversion.left && !conversion.zero && !putRepeated(' ', fill)) return false;
  if (!putBytes(field.prefix, field.prefixLength)) return false;
  if (!conversion.left && conversion.zero && !putRepeated('0', fill)) return false;
  if (!putBytes(field.body, field.bodyLength)) return false;
  return !conversion.left || putRepeated(' ', fill);
}

}  // namespace

int expandTerminfo(std::string_view capability, const TerminfoParameter* parameters, int count, char* out,
                   std::size_t capacity) {
  Expander expander(capability, out, capacity);
  if (!expander.run(parameters, count)) return -1;
  return static_cast<int>(expander.length());
}

std::optional<std::string> expandTerminfo(std::string_view capability, std::initializer_list<int> numbers) {
  TerminfoParameter parameters[kMaxTerminfoParameters];
  int count = 0;
  for (const int number : numbers) {
    if (count == kMaxTerminfoParameters) return std::nullopt;
    parameters[count++].number = number;
  }
  char out[kExpandedLimit];
  const int length = expandTerminfo(capability, parameters, count, out, sizeof out);
  if (length < 0) return std::nullopt;
  return std::string(out, static_cast<std::size_t>(length));
}

std::string withoutPadding(std::string_view capability) {
  std::string sent;
  for (std::size_t at = 0; at < capability.size();) {
    const std::size_t padding = capability[at] == '$' ? paddingLength(capability, at) : 0;
    if (padding > 0) {
      at += padding;
    } else {
      sent += capability[at++];
    }
  }
  return sent;
}
