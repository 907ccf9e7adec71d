// The terminal as the PC's keyboard: its bytes are read the moment they arrive,
// while the program waits and at each poll (one that follows a look at once may take
// that look for its own), a block at a time (all of one read arriving together), and
// decoded into the type-ahead. Once a lone Escape waits,
// nothing more is read: the rest stays for the shell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "console/failure.h"
#include "console/keys/day_clock.h"
#include "console/keys/type_ahead.h"

// A protocol spoken on the line: the bytes read pass through it first, and it hands
// back the keys among them.
class InputFilter {
 public:
  virtual ~InputFilter() = default;
  virtual std::string_view filter(std::string_view read) = 0;
};

class Keyboard {
 public:
  // `beforeWaiting` runs before a poll waits for the rest of a key. The moments of
  // arrival come from `clock` when given (a test's), else from the system's.
  Keyboard(int fd, InputCharset charset, FailureHandler onFailure, void (*beforeWaiting)() = nullptr,
           Clock* clock = nullptr)
      : fd_(fd),
        typeAhead_(charset),
        onFailure_(onFailure),
        beforeWaiting_(beforeWaiting),
        clock_(clock ? *clock : systemClock_) {}
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // The oldest waiting key, or kNoKey. It never waits for a key; a key whose first
  // bytes have come is finished first, which takes at most the grace time.
  KeyCode poll();
  // The same right after a wait: a look that found nothing, with nothing drawn since
  // (see lookAgain), stands for this poll's own, a few microseconds later.
  KeyCode pollAfterLook();
  // What comes next may take time (a drawing): the next poll looks for itself.
  void lookAgain() { lookedQuiet_ = false; }
  // Sleeps for at most `duration`, listening: returns early when a byte came (after
  // reading what else is there), when a key's grace ran out, or on a signal.
  void wait(std::int64_t duration);

  // From now on the bytes read pass through `filter`.
  void filterInput(InputFilter& filter) { filter_ = &filter; }
  // False once a lone Escape waits: from then on nothing more is read.
  bool listening() const { return listening_; }
  // The terminal sends its characters in `charset` from now on.
  void useCharset(InputCharset charset) { typeAhead_.useCharset(charset); }
  // Keys read before the keyboard was made: they arrive now.
  void arrive(std::string_view keys);

 private:
  bool readArrived(std::int64_t timeout);
  void arriveWaiting(std::string_view bytes, std::int64_t at);

  int fd_;
  TypeAhead typeAhead_;
  FailureHandler onFailure_;
  void (*beforeWaiting_)();
  InputFilter* filter_ = nullptr;
  SystemClock systemClock_;
  Clock& clock_;
  bool listening_ = true;
  bool lookedQuiet_ = false;  // the last look found nothing, and nothing was drawn since
  // What one look reads: not on the stack, where every wait of a frame would reach a
  // page further down, nor in the keyboard, beside the rest of the console.
  static constexpr std::size_t kReadBlockBytes = 4096;
  std::unique_ptr<std::uint8_t[]> block_ = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBlockBytes);
};

// The system's clock, whose sleeps listen to the keyboard.
class ListeningClock final : public Clock {
 public:
  explicit ListeningClock(Keyboard& keyboard) : keyboard_(keyboard) {}
  std::int64_t nanosecondsSinceMidnight() override { return system_.nanosecondsSinceMidnight(); }
  std::int64_t steadyNanoseconds() override { return system_.steadyNanoseconds(); }
  void sleepNanoseconds(std::int64_t duration) override { keyboard_.wait(duration); }

 private:
  Keyboard& keyboard_;
  SystemClock system_;
};
