#include "tests/telnet_caller.h"

namespace {

constexpr char kIac = '\xFF';
constexpr char kDo = '\xFD';
constexpr char kSubnegotiationEnd = '\xF0';
constexpr char kTimingMark = '\x06';
constexpr unsigned char kSubnegotiationBegin = 250;
constexpr unsigned char kFirstOptionVerb = 251;  // WILL, WONT, DO, DONT
constexpr std::string_view kMarkReached = "\xFF\xFB\x06";  // WILL TIMING-MARK

}  // namespace

void TelnetCallerParser::feed(std::string_view bytes, std::string& shown, std::string& answers) {
  for (const char byte : bytes) {
    const bool iac = byte == kIac;
    switch (state_) {
      case In::kData:
        if (iac)
          state_ = In::kCommand;
        else
          shown += byte;
        break;
      case In::kCommand: {
        if (iac) shown += byte;
        const auto code = static_cast<unsigned char>(byte);
        state_ = iac                            ? In::kData
                 : code == kSubnegotiationBegin ? In::kSub
                 : code >= kFirstOptionVerb     ? In::kOption
                                                : In::kData;
        verb_ = byte;
        break;
      }
      case In::kOption:
        state_ = In::kData;
        if (verb_ == kDo && byte == kTimingMark) answers += kMarkReached;
        break;
      case In::kSub:
        if (iac) state_ = In::kSubIac;
        break;
      case In::kSubIac:
        state_ = byte == kSubnegotiationEnd ? In::kData : In::kSub;
        break;
    }
  }
}
