// The advertisement's door in a web page: an 80 x 25 xterm.js terminal, a WebSocket
// to websockify (binary frames), and the client's side of telnet to the door behind it.
'use strict';

const kColumns = 80;
const kRows = 25;
const kTerminalType = 'xterm-256color';
// Debian's node-xterm modules, linked beside the page; see loadXterm.
const kXtermModules = 'xterm/';
const kXtermMain = 'public/Terminal';
// The PC's sixteen colours, so that the picture looks as it did on the board.
const kPcTheme = {
  foreground: '#aaaaaa', background: '#000000', cursor: '#aaaaaa',
  black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
  blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
  brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
  brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
};

const kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
const kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kTimingMark = 6, kTerminalTypeOption = 24, kWindowSize = 31;
const kTypeIs = 0, kTypeSend = 1;
const kCarriageReturn = 13, kLineFeed = 10, kNul = 0;
// What this side does when the door asks, and what it lets the door do.
const kOurOptions = new Set([kBinary, kSuppressGoAhead, kTerminalTypeOption, kWindowSize]);
const kDoorOptions = new Set([kBinary, kEcho, kSuppressGoAhead]);

// Debian's libjs-xterm ships a browser file that only requires the CommonJS modules
// of node-xterm; this loads those modules as they are: every file a require names,
// fetched first, then run in order of need.
async function loadXterm() {
  const sources = new Map();
  const resolve = (from, name) => {
    const parts = from.split('/').slice(0, -1);
    for (const part of name.split('/')) {
      if (part === '..') parts.pop();
      else if (part !== '.') parts.push(part);
    }
    return parts.join('/');
  };
  const requiredBy = (path, text) => [...text.matchAll(/require\("([^"]+)"\)/g)].map((m) => resolve(path, m[1]));
  // Fetched breadth-first until no require names a file not yet asked for: the
  // modules require each other in cycles, so no fetch may wait on another.
  const asked = new Set([kXtermMain]);
  for (let wave = [kXtermMain]; wave.length;) {
    const texts = await Promise.all(wave.map(async (path) => {
      const response = await fetch(kXtermModules + path + '.js');
      if (!response.ok) throw new Error(`xterm.js module ${path}: ${response.status}`);
      return response.text();
    }));
    const next = [];
    wave.forEach((path, index) => {
      sources.set(path, texts[index]);
      for (const required of requiredBy(path, texts[index])) {
        if (!asked.has(required)) {
          asked.add(required);
          next.push(required);
        }
      }
    });
    wave = next;
  }
  const modules = new Map();
  const requireModule = (path) => {
    if (!modules.has(path)) {
      const module = { exports: {} };
      modules.set(path, module);
      const body = `${sources.get(path)}\n//# sourceURL=${kXtermModules}${path}.js`;
      new Function('exports', 'require', 'module', body).call(
        module.exports, module.exports, (name) => requireModule(resolve(path, name)), module);
    }
    return modules.get(path).exports;
  };
  return requireModule(kXtermMain).Terminal;
}

// One connection to the door: its telnet state and the stream decoder of its UTF-8,
// so that a glyph split between two messages comes out whole.
function openConnection(term, showClosed) {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(`${scheme}//${location.host}/websockify`, ['binary']);
  socket.binaryType = 'arraybuffer';
  const decoder = new TextDecoder('utf-8');
  const encoder = new TextEncoder();
  const ours = new Set();
  const doors = new Set();
  let state = 'data';
  let verb = 0;
  let subnegotiation = [];
  let afterCarriageReturn = false;
  let opened = false;

  const send = (bytes) => {
    if (socket.readyState === WebSocket.OPEN) socket.send(new Uint8Array(bytes));
  };
  const command = (commandVerb, option) => send([kIac, commandVerb, option]);
  // Bytes as telnet carries them: 255 doubled; without binary, CR as CR NUL.
  const escaped = (bytes) => {
    const out = [];
    bytes.forEach((byte, index) => {
      out.push(byte);
      if (byte === kIac) out.push(kIac);
      else if (byte === kCarriageReturn && !ours.has(kBinary) && bytes[index + 1] !== kLineFeed) out.push(kNul);
    });
    return out;
  };
  const sendSize = () => {
    if (!ours.has(kWindowSize)) return;
    const size = [term.cols >> 8, term.cols & 0xff, term.rows >> 8, term.rows & 0xff];
    send([kIac, kSb, kWindowSize, ...escaped(size), kIac, kSe]);
  };
  const negotiate = (option) => {
    switch (verb) {
      case kDo:
        if (option === kTimingMark) {
          command(kWill, kTimingMark);  // each mark answered: the door paces its frames by them
        } else if (!kOurOptions.has(option)) {
          command(kWont, option);
        } else if (!ours.has(option)) {
          ours.add(option);
          command(kWill, option);
          if (option === kWindowSize) sendSize();
        }
        break;
      case kDont:
        if (ours.delete(option)) command(kWont, option);
        break;
      case kWill:
        if (!kDoorOptions.has(option)) command(kDont, option);
        else if (!doors.has(option)) {
          doors.add(option);
          command(kDo, option);
        }
        break;
      case kWont:
        if (doors.delete(option)) command(kDont, option);
        break;
    }
  };
  const subnegotiated = () => {
    if (subnegotiation[0] === kTerminalTypeOption && subnegotiation[1] === kTypeSend && ours.has(kTerminalTypeOption))
      send([kIac, kSb, kTerminalTypeOption, kTypeIs, ...encoder.encode(kTerminalType), kIac, kSe]);
  };
  const received = (bytes) => {
    const text = [];
    for (const byte of bytes) {
      switch (state) {
        case 'data':
          if (byte === kIac) state = 'command';
          else if (!(afterCarriageReturn && byte === kNul && !doors.has(kBinary))) text.push(byte);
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
          negotiate(byte);
          state = 'data';
          break;
        case 'subnegotiation':
          if (byte === kIac) state = 'subnegotiationCommand';
          else subnegotiation.push(byte);
          break;
        case 'subnegotiationCommand':
          if (byte === kSe) {
            subnegotiated();
            state = 'data';
          } else {
            if (byte === kIac) subnegotiation.push(kIac);
            state = 'subnegotiation';
          }
          break;
      }
    }
    if (text.length) term.write(decoder.decode(new Uint8Array(text), { stream: true }));
  };

  socket.onopen = () => {
    opened = true;
  };
  socket.onmessage = (event) => received(new Uint8Array(event.data));
  socket.onclose = () => {
    const rest = decoder.decode();
    if (rest) term.write(rest);
    showClosed(opened);
  };
  return {
    type: (data) => send(escaped(encoder.encode(data))),
    resized: sendSize,
    close: () => socket.close(),
  };
}

async function start() {
  const status = document.getElementById('status');
  const message = document.getElementById('message');
  const again = document.getElementById('again');
  let Terminal;
  try {
    Terminal = await loadXterm();
  } catch (error) {
    message.textContent = `The terminal could not be loaded (${error.message}): is node-xterm installed?`;
    again.hidden = true;
    status.hidden = false;
    return;
  }
  const term = new Terminal({
    cols: kColumns, rows: kRows, theme: kPcTheme, scrollback: 0, cursorBlink: false,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", monospace',
  });
  term.open(document.getElementById('terminal'));
  window.doorTerminal = term;  // for the page's tests, and a curious sysop's console

  let connection = null;
  const showClosed = (opened) => {
    connection = null;
    message.textContent = opened ? 'The board closed the connection.' : 'The board could not be reached.';
    status.hidden = false;
    again.focus({ preventScroll: true });  // the credit stays in view
  };
  const connect = () => {
    status.hidden = true;
    term.reset();
    connection = openConnection(term, showClosed);
    term.focus();
  };
  term.on('data', (data) => connection && connection.type(data));
  term.on('resize', () => connection && connection.resized());
  again.addEventListener('click', connect);
  connect();
}

start();
