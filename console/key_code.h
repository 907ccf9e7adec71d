// What one poll of the keyboard yields: nothing, a character code, or 0 and the
// PC scan code of a key that has no character.
#pragma once

#include <array>
#include <cstdint>

struct KeyCode {
  std::uint8_t length = 0;
  std::array<std::uint8_t, 2> bytes{};  // unused bytes stay 0, so equality is plain
  friend bool operator==(const KeyCode&, const KeyCode&) = default;
};

constexpr KeyCode kNoKey{};
constexpr KeyCode characterKey(std::uint8_t code) { return KeyCode{1, {code, 0}}; }
constexpr KeyCode extendedKey(std::uint8_t scanCode) { return KeyCode{2, {0, scanCode}}; }

constexpr KeyCode kEscapeKey = characterKey(27);
