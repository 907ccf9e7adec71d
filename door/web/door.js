// The advertisement's door in a web page: an 80 x 25 xterm.js terminal as large as
// the window lets it be, a WebSocket to websockify (binary frames), and telnet to the
// door behind it (telnet.js).
import { telnetClient } from './telnet.js';

const kColumns = 80;
const kRows = 25;
const kTerminalType = 'xterm-256color';
const kEscape = '\x1b';
const kFontFamily = '"DejaVu Sans Mono", "Liberation Mono", monospace';
// The font's size is fitted to the window in these bounds, in CSS pixels; rows are
// spaced out to at least kLegibleCellHeight where the window's height allows.
const kSmallestFont = 4;
const kLargestFont = 32;
const kFontStep = 0.25;
const kLegibleCellHeight = 10;
const kLineHeightStep = 0.05;
// How often, at most, the screen's text for a screen reader is brought up to date.
const kScreenTextMilliseconds = 1000;
// websockify's close when it could not reach the door, and the bridge's when this
// address has as many callers as the door lets one address have.
const kTryAgainLater = 1013;
// The PC's sixteen colours, so that the picture looks as it did on the board.
const kPcTheme = {
  foreground: '#aaaaaa', background: '#000000', cursor: '#aaaaaa',
  black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
  blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
  brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
  brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
};

// One connection to the door. The page speaks first: it offers its type and size as
// soon as the socket opens. ended(heard, code) says whether the door ever answered.
function openConnection(term, ended) {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(`${scheme}//${location.host}/websockify`, ['binary']);
  socket.binaryType = 'arraybuffer';
  const telnet = telnetClient(kTerminalType, () => [term.cols, term.rows]);
  // Decoded as a stream, so that a glyph split between two messages comes out whole.
  const decoder = new TextDecoder('utf-8');
  const encoder = new TextEncoder();
  let heard = false;
  let closed = false;

  const send = (bytes) => {
    if (bytes.length && socket.readyState === WebSocket.OPEN) socket.send(bytes);
  };
  socket.onopen = () => send(telnet.offers());
  socket.onmessage = (event) => {
    heard = true;
    const { text, answers } = telnet.received(new Uint8Array(event.data));
    send(answers);
    if (text.length) term.write(decoder.decode(text, { stream: true }));
  };
  socket.onclose = (event) => {
    if (closed) return;
    closed = true;
    const rest = decoder.decode();
    if (rest) term.write(rest);
    ended(heard, event.code);
  };
  return {
    type: (data) => send(telnet.typed(encoder.encode(data))),
    resized: () => send(telnet.resized()),
    // Let go at once, with no word to the caller: the page is going away.
    close: () => {
      closed = true;
      socket.close();
    },
  };
}

// The font's size, then the rows' spacing, that fit the grid into the room it has.
function fitTerminal(term, screen, room) {
  const fits = () => {
    const box = screen.getBoundingClientRect();
    return box.width <= room.width && box.height <= room.height;
  };
  term.setOption('lineHeight', 1);
  let smallest = kSmallestFont;
  let largest = kLargestFont;
  while (largest - smallest > kFontStep) {
    const middle = Math.round((smallest + largest) / 2 / kFontStep) * kFontStep;
    term.setOption('fontSize', middle);
    if (fits()) smallest = middle;
    else largest = middle;
  }
  term.setOption('fontSize', smallest);
  const cellHeight = () => screen.getBoundingClientRect().height / term.rows;
  for (let lineHeight = 1; cellHeight() < kLegibleCellHeight;) {
    lineHeight += kLineHeightStep;
    term.setOption('lineHeight', lineHeight);
    if (!fits()) {
      term.setOption('lineHeight', lineHeight - kLineHeightStep);
      break;
    }
  }
}

// The room the grid has: the window less the page's padding and the row below it.
function roomFor(terminal, bar) {
  const padding = terminal.getBoundingClientRect().left;
  const below = bar.getBoundingClientRect().height + parseFloat(getComputedStyle(bar).marginTop);
  return {
    width: document.documentElement.clientWidth - 2 * padding,
    height: document.documentElement.clientHeight - 2 * padding - below,
  };
}

// The terminal's rows as text, for a screen reader: the canvases show it to the eye.
function screenText(term) {
  // xterm.js 3.8 has no public buffer; its own is read as its accessibility layer reads it.
  const buffer = term._core.buffer;
  const rows = [];
  for (let y = 0; y < term.rows; ++y) rows.push(buffer.translateBufferLineToString(buffer.ydisp + y, true));
  return rows.join('\n').replace(/\n+$/, '');
}

async function start() {
  const terminal = document.getElementById('terminal');
  const bar = document.getElementById('bar');
  const status = document.getElementById('status');
  const escape = document.getElementById('escape');
  const again = document.getElementById('again');
  const reader = document.getElementById('screen-text');
  let Terminal;
  try {
    ({ Terminal } = await import('./xterm-modules.js'));
  } catch (error) {
    status.textContent = `The terminal could not be loaded (${error.message}): was node-xterm installed when the door was built?`;
    escape.hidden = true;
    return;
  }
  const term = new Terminal({
    cols: kColumns, rows: kRows, theme: kPcTheme, scrollback: 0, cursorBlink: false, fontFamily: kFontFamily,
  });
  term.open(terminal);
  window.doorTerminal = term;  // for the page's tests, and a curious sysop's console
  const screen = terminal.querySelector('.xterm-screen');
  for (const canvas of terminal.querySelectorAll('canvas')) canvas.setAttribute('aria-hidden', 'true');
  const input = terminal.querySelector('textarea');
  if (input) input.setAttribute('aria-label', 'Keys for the board');

  // Fitted again whenever the window or the row below the grid changes, and once
  // the fonts are in: the first measure may come before either has settled.
  const fit = () => fitTerminal(term, screen, roomFor(terminal, bar));
  let fitting = false;
  const refit = () => {
    if (fitting) return;
    fitting = true;
    requestAnimationFrame(() => {
      fitting = false;
      fit();
    });
  };
  new ResizeObserver(refit).observe(bar);
  window.addEventListener('resize', refit);
  document.fonts.ready.then(refit);
  fit();

  let readerTimer = null;
  const readScreen = () => {
    readerTimer = null;
    reader.textContent = screenText(term);
  };
  term.on('refresh', () => {
    if (readerTimer === null) readerTimer = setTimeout(readScreen, kScreenTextMilliseconds);
  });

  let connection = null;
  const ended = (heard, code) => {
    connection = null;
    if (code === kTryAgainLater && !heard) status.textContent = 'The board has as many callers from here as it takes; try again later.';
    else status.textContent = heard ? 'The board closed the connection.' : 'The page could not reach the board.';
    escape.hidden = true;
    again.hidden = false;
    again.focus({ preventScroll: true });
    bar.scrollIntoView({ block: 'nearest' });
  };
  const connect = () => {
    status.textContent = '';
    again.hidden = true;
    escape.hidden = false;
    term.reset();
    connection = openConnection(term, ended);
    term.focus();
  };
  // The door ends the marquee on Escape alone: Alt+Escape, which xterm.js sends as
  // Escape too, is kept from it, as a terminal's meta prefix keeps it.
  term.attachCustomKeyEventHandler((event) => !(event.key === 'Escape' && event.altKey));
  term.on('data', (data) => connection && connection.type(data));
  term.on('resize', () => connection && connection.resized());
  escape.addEventListener('click', () => connection && connection.type(kEscape));
  again.addEventListener('click', connect);
  // A page left, or put in the back/forward cache, lets its caller go at once; one
  // brought back from that cache calls again.
  window.addEventListener('pagehide', () => {
    if (connection) connection.close();
    connection = null;
  });
  window.addEventListener('pageshow', (event) => {
    if (event.persisted) connect();
  });
  connect();
}

start();
