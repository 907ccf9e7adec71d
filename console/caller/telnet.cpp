#include "console/caller/telnet.h"

using namespace telnet;

namespace {

constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kNul = 0;
constexpr std::size_t kMaxTerminalName = 64;
constexpr std::size_t kWindowSizeBytes = 5;  // the option, then width and height, two bytes each

// What the program does on its own side: it echoes (that is, the caller's client
// does not), sends no go-ahead, and sends code page 437 bytes as they are.
bool willHere(std::uint8_t option) { return option == kEcho || option == kSuppressGoAhead || option == kBinary; }

// What it lets the caller do: send binary, send no go-ahead (it would ignore one),
// and tell its terminal type and window size.
bool mayThere(std::uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead || option == kTerminalType || option == kWindowSize;
}

void reply(std::string& replies, std::uint8_t verb, std::uint8_t option) {
  replies += static_cast<char>(kIac);
  replies += static_cast<char>(verb);
  replies += static_cast<char>(option);
}

// The verbs that ask a side to be enabled or disabled, and that answer.
std::uint8_t yesVerb(bool here) { return here ? kWill : kDo; }
std::uint8_t noVerb(bool here) { return here ? kWont : kDont; }

}  // namespace

std::string TelnetCodec::open() {
  std::string replies;
  for (const std::uint8_t option : {kEcho, kSuppressGoAhead, kBinary}) ask(here_[option], true, option, replies);
  for (const std::uint8_t option : {kBinary, kTerminalType, kWindowSize}) ask(there_[option], false, option, replies);
  return replies;
}

bool TelnetCodec::enabledHere(std::uint8_t option) const { return here_[option].state == Q::kYes; }
bool TelnetCodec::enabledThere(std::uint8_t option) const { return there_[option].state == Q::kYes; }

// Asks for a side of an option to be enabled, unless it is or will be.
void TelnetCodec::ask(Side& side, bool here, std::uint8_t option, std::string& replies) {
  switch (side.state) {
    case Q::kNo:
      side.state = Q::kWantYes;
      reply(replies, yesVerb(here), option);
      break;
    case Q::kWantNo:
      side.opposite = true;  // asked again once the refusal is answered
      break;
    case Q::kWantYes: side.opposite = false; break;
    case Q::kYes: break;
  }
}

void TelnetCodec::feed(std::string_view bytes, TelnetInput& input) {
  for (const char character : bytes) {
    const auto byte = static_cast<std::uint8_t>(character);
    switch (state_) {
      case State::kAfterCarriageReturn:
        state_ = State::kData;
        if (byte == kNul || byte == kLineFeed) break;  // CR NUL and CR LF are one Enter
        [[fallthrough]];
      case State::kData:
        if (byte == kIac) {
          state_ = State::kCommand;
        } else {
          input.data += character;
          if (byte == kCarriageReturn) state_ = State::kAfterCarriageReturn;
        }
        break;
      case State::kCommand: command(byte, input); break;
      case State::kOption:
        state_ = State::kData;
        option(verb_, byte, input);
        break;
      case State::kSub:
        if (byte == kIac) {
          state_ = State::kSubIac;
        } else if (subLength_ < sub_.size()) {
          sub_[subLength_++] = byte;
        } else {
          subOverflow_ = true;
        }
        break;
      case State::kSubIac:
        if (byte == kIac) {  // a doubled 255 inside the subnegotiation
          state_ = State::kSub;
          if (subLength_ < sub_.size())
            sub_[subLength_++] = byte;
          else
            subOverflow_ = true;
        } else if (byte == kSe) {
          state_ = State::kData;
          subnegotiation(input);
        } else {
          command(byte, input);  // an unfinished subnegotiation is dropped
        }
        break;
    }
  }
}

// The byte after IAC outside a subnegotiation. Interrupt, break, are-you-there and
// the rest change nothing: the program takes no break keys, and answering would
// write over the picture.
void TelnetCodec::command(std::uint8_t byte, TelnetInput& input) {
  state_ = State::kData;
  if (byte == kIac) {
    input.data += static_cast<char>(kIac);
  } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
    heard_ = true;
    verb_ = byte;
    state_ = State::kOption;
  } else if (byte == kSb) {
    state_ = State::kSub;
    subLength_ = 0;
    subOverflow_ = false;
  }
}

// One option command, answered as RFC 1143 says: a request for what is already in
// force, or a refusal of what is not, is never answered, so nothing loops.
void TelnetCodec::option(std::uint8_t verb, std::uint8_t option, TelnetInput& input) {
  const bool here = verb == kDo || verb == kDont;  // DO and DONT are about the program's side
  const bool yes = verb == kWill || verb == kDo;
  if (option == kTimingMark && !here && marksWaiting_ > 0) {
    // Either answer to a timing mark only says the caller got this far.
    --marksWaiting_;
    ++input.marksAnswered;
    return;
  }
  Side& side = here ? here_[option] : there_[option];
  const bool agreeable = here ? willHere(option) : mayThere(option);
  if (yes) {
    switch (side.state) {
      case Q::kNo:
        if (agreeable) {
          side.state = Q::kYes;
          reply(input.replies, yesVerb(here), option);
          enabled(here, option, input.replies);
        } else {
          reply(input.replies, noVerb(here), option);
        }
        break;
      case Q::kYes: break;
      case Q::kWantNo:  // a refusal answered by agreement: the other side is at fault
        side.state = side.opposite ? Q::kYes : Q::kNo;
        side.opposite = false;
        if (side.state == Q::kYes) enabled(here, option, input.replies);
        break;
      case Q::kWantYes:
        if (side.opposite) {
          side.state = Q::kWantNo;
          side.opposite = false;
          reply(input.replies, noVerb(here), option);
        } else {
          side.state = Q::kYes;
          enabled(here, option, input.replies);
        }
        break;
    }
    return;
  }
  switch (side.state) {
    case Q::kNo: break;
    case Q::kYes:
      side.state = Q::kNo;
      reply(input.replies, noVerb(here), option);
      disabled(here, option, input);
      break;
    case Q::kWantNo:
      if (side.opposite) {
        side.state = Q::kWantYes;
        side.opposite = false;
        reply(input.replies, yesVerb(here), option);
      } else {
        side.state = Q::kNo;
      }
      break;
    case Q::kWantYes:
      side.state = Q::kNo;
      side.opposite = false;
      disabled(here, option, input);
      break;
  }
}

void TelnetCodec::enabled(bool here, std::uint8_t option, std::string& replies) {
  if (here || option != kTerminalType || typeTold_) return;
  // The caller will tell its terminal type: ask for it.
  for (const std::uint8_t byte : {kIac, kSb, kTerminalType, kTypeSend, kIac, kSe}) replies += static_cast<char>(byte);
}

void TelnetCodec::disabled(bool here, std::uint8_t option, TelnetInput& input) {
  if (here) return;
  if (option == kTerminalType && !typeTold_) input.terminalTypeRefused = true;
  if (option == kWindowSize) input.windowSizeRefused = true;
}

// A whole subnegotiation: the terminal type, or the window size.
void TelnetCodec::subnegotiation(TelnetInput& input) {
  if (subLength_ == 0) return;
  const std::uint8_t option = sub_[0];
  if (option == kTerminalType && enabledThere(kTerminalType) && subLength_ >= 2 && sub_[1] == kTypeIs) {
    input.terminalType =
        subOverflow_ ? std::string() : std::string(reinterpret_cast<const char*>(sub_.data()) + 2, subLength_ - 2);
    typeTold_ = true;
  } else if (option == kWindowSize && enabledThere(kWindowSize) && !subOverflow_ && subLength_ == kWindowSizeBytes) {
    input.windowSize =
        WindowSize{.rows = sub_[3] << 8 | sub_[4], .columns = sub_[1] << 8 | sub_[2]};  // NAWS: width, then height
  }
}

std::string TelnetCodec::mark() {
  if (marksWaiting_ >= kMostMarksWaiting) return {};
  ++marksWaiting_;
  std::string replies;
  reply(replies, kDo, kTimingMark);
  return replies;
}

std::string telnetEscaped(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) {
    out += byte;
    if (static_cast<std::uint8_t>(byte) == kIac) out += byte;
  }
  return out;
}

std::optional<std::string> terminalNameOf(std::string_view type) {
  if (type.empty() || type.size() > kMaxTerminalName) return std::nullopt;
  std::string name;
  const char first = type.front();
  if (first == '-' || first == '.' || first == '_' || first == '+') return std::nullopt;  // never "..", never an option
  for (const char character : type) {
    const bool letter = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
    const bool digit = character >= '0' && character <= '9';
    if (!letter && !digit && character != '-' && character != '.' && character != '_' && character != '+')
      return std::nullopt;
    name += (character >= 'A' && character <= 'Z') ? static_cast<char>(character - 'A' + 'a') : character;
  }
  return name;
}
