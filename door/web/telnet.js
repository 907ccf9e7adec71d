// The client's side of telnet to the door, as a codec that does no I/O: it takes the
// door's bytes and hands back the text for the terminal and the answers for the door;
// the page sends what it hands back. Options are kept as RFC 1143's Q method says, so
// that nothing is negotiated in a loop.

export const kIac = 255;
export const kDont = 254;
export const kDo = 253;
export const kWont = 252;
export const kWill = 251;
export const kSb = 250;
export const kSe = 240;
export const kBinary = 0;
export const kEcho = 1;
export const kSuppressGoAhead = 3;
export const kTimingMark = 6;
export const kTerminalType = 24;
export const kWindowSize = 31;
const kTypeIs = 0;
const kTypeSend = 1;
const kCarriageReturn = 13;
const kLineFeed = 10;
const kNul = 0;

// What this side does when the door asks, what it offers as soon as the connection
// opens (as PuTTY does, so that the door knows the type before it draws), and what it
// lets the door do.
const kOurOptions = new Set([kBinary, kSuppressGoAhead, kTerminalType, kWindowSize]);
const kOffered = [kTerminalType, kWindowSize];
const kDoorOptions = new Set([kBinary, kEcho, kSuppressGoAhead]);

// A side's state of one option: off, asked for and not yet answered, or on.
const kNo = 0;
const kWantYes = 1;
const kYes = 2;

// terminalType: the name told the door; size(): [columns, rows] now.
export function telnetClient(terminalType, size) {
  const typeBytes = new TextEncoder().encode(terminalType);
  const ours = new Map();
  const doors = new Map();
  let state = 'data';
  let verb = 0;
  let subnegotiation = [];
  let afterCarriageReturn = false;

  const on = (sides, option) => sides.get(option) === kYes;
  // Bytes as telnet carries them: 255 doubled; without binary, a lone CR as CR NUL.
  const escaped = (bytes) => {
    const out = [];
    bytes.forEach((byte, index) => {
      out.push(byte);
      if (byte === kIac) out.push(kIac);
      else if (byte === kCarriageReturn && !on(ours, kBinary) && bytes[index + 1] !== kLineFeed) out.push(kNul);
    });
    return out;
  };
  const windowSize = () => {
    if (!on(ours, kWindowSize)) return [];
    const [columns, rows] = size();
    return [kIac, kSb, kWindowSize, ...escaped([columns >> 8, columns & 0xff, rows >> 8, rows & 0xff]), kIac, kSe];
  };

  const negotiate = (option, answers) => {
    const ourState = ours.get(option) || kNo;
    const doorState = doors.get(option) || kNo;
    switch (verb) {
      case kDo:
        if (option === kTimingMark) {
          answers.push(kIac, kWill, kTimingMark);  // each mark answered: the door paces its frames by them
        } else if (!kOurOptions.has(option)) {
          answers.push(kIac, kWont, option);
        } else if (ourState !== kYes) {
          ours.set(option, kYes);
          if (ourState === kNo) answers.push(kIac, kWill, option);
          if (option === kWindowSize) answers.push(...windowSize());
        }
        break;
      case kDont:
        if (ourState !== kNo) {
          ours.set(option, kNo);
          if (ourState === kYes) answers.push(kIac, kWont, option);
        }
        break;
      case kWill:
        if (!kDoorOptions.has(option)) {
          answers.push(kIac, kDont, option);
        } else if (doorState !== kYes) {
          doors.set(option, kYes);
          if (doorState === kNo) answers.push(kIac, kDo, option);
        }
        break;
      case kWont:
        if (doorState !== kNo) {
          doors.set(option, kNo);
          if (doorState === kYes) answers.push(kIac, kDont, option);
        }
        break;
    }
  };
  const subnegotiated = (answers) => {
    if (subnegotiation[0] === kTerminalType && subnegotiation[1] === kTypeSend && on(ours, kTerminalType))
      answers.push(kIac, kSb, kTerminalType, kTypeIs, ...escaped([...typeBytes]), kIac, kSe);
  };

  return {
    // What this side says first, before the door has said anything.
    offers() {
      const out = [];
      for (const option of kOffered) {
        if ((ours.get(option) || kNo) === kNo) {
          ours.set(option, kWantYes);
          out.push(kIac, kWill, option);
        }
      }
      return Uint8Array.from(out);
    },
    // The door's bytes: {text, answers}, the terminal's bytes and what goes back.
    received(bytes) {
      const text = [];
      const answers = [];
      for (const byte of bytes) {
        switch (state) {
          case 'data':
            if (byte === kIac) state = 'command';
            else if (!(afterCarriageReturn && byte === kNul && !on(doors, kBinary))) text.push(byte);
            afterCarriageReturn = byte === kCarriageReturn;
            break;
          case 'command':
            if (byte === kIac) {
              text.push(kIac);
              state = 'data';
            } else if (byte >= kWill && byte <= kDont) {
              verb = byte;
              state = 'option';
            } else if (byte === kSb) {
              subnegotiation = [];
              state = 'subnegotiation';
            } else {
              state = 'data';
            }
            break;
          case 'option':
            negotiate(byte, answers);
            state = 'data';
            break;
          case 'subnegotiation':
            if (byte === kIac) state = 'subnegotiationCommand';
            else subnegotiation.push(byte);
            break;
          case 'subnegotiationCommand':
            if (byte === kSe) {
              subnegotiated(answers);
              state = 'data';
            } else {
              if (byte === kIac) subnegotiation.push(kIac);
              state = 'subnegotiation';
            }
            break;
        }
      }
      return { text: Uint8Array.from(text), answers: Uint8Array.from(answers) };
    },
    // What the caller typed, as bytes, for the door.
    typed: (bytes) => Uint8Array.from(escaped([...bytes])),
    // The window's size for the door, when the door has asked for it.
    resized: () => Uint8Array.from(windowSize()),
  };
}
