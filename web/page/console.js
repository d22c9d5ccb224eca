// The web console: the server's console in a terminal emulator over the
// WebSocket /console (the console's own bytes, both ways), touch
// keys for a phone, and the board's relays from the read-only feed /board.
// Both sockets connect again by themselves, and let go when the page is left.
'use strict';

const KEYS = { up: '\x1b[A', down: '\x1b[B', enter: '\r', esc: '\x1b' };
const COLUMNS = 80;
const ROWS = 24;
const socketBase = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host;
const encoder = new TextEncoder();

const terminal = new Terminal({
  cols: COLUMNS,
  rows: ROWS,
  screenReaderMode: true,
  cursorBlink: false,
  fontFamily: '"DejaVu Sans Mono", monospace',
  fontSize: 12,
});
terminal.open(document.getElementById('terminal'));
terminal.focus();

const statusLine = document.getElementById('status');
const reconnect = document.getElementById('reconnect');
const keyButtons = Array.from(document.querySelectorAll('#keys button'));
let consoleSocket = null;

// The largest font that shows all 80x24 cells in the room the layout leaves
// the terminal: the page's width (less the keys when they sit beside it) and
// the window's height below the header (less the keys when they sit below).
// Cells snap to device pixels, so the size is measured, not only computed.
const SMALLEST_FONT = 6;
const LARGEST_FONT = 15;
const FONT_STEP = 0.25;

function terminalRoom() {
  const page = document.documentElement;
  const section = document.getElementById('console');
  const frame = document.getElementById('terminal');
  const keys = document.getElementById('keys');
  const body = getComputedStyle(document.body);
  const frameStyle = getComputedStyle(frame);
  const keysStyle = getComputedStyle(keys);
  const frameChrome = (side) => parseFloat(frameStyle['padding' + side]) + parseFloat(frameStyle['border' + side + 'Width']);
  const beside = getComputedStyle(section).getPropertyValue('--keys').trim() === 'beside';
  let width = page.clientWidth - parseFloat(body.paddingLeft) - parseFloat(body.paddingRight) -
    frameChrome('Left') - frameChrome('Right');
  let height = window.innerHeight - (frame.getBoundingClientRect().top + window.scrollY) -
    parseFloat(body.paddingBottom) - frameChrome('Top') - frameChrome('Bottom');
  if (beside) width -= keys.offsetWidth + parseFloat(keysStyle.marginLeft);
  else height -= keys.offsetHeight + parseFloat(keysStyle.marginTop);
  return { width, height };
}

function fitTerminal() {
  const screen = terminal.element.querySelector('.xterm-screen');
  const room = terminalRoom();
  const fits = () => {
    const shown = screen.getBoundingClientRect();
    return shown.width <= room.width && shown.height <= room.height;
  };
  const now = screen.getBoundingClientRect();
  const scale = Math.min(room.width / now.width, room.height / now.height);
  // Not laid out yet (a hidden page): the next resize fits it.
  if (!Number.isFinite(scale) || scale <= 0) return;
  let size = Math.floor(terminal.options.fontSize * scale / FONT_STEP) * FONT_STEP;
  size = Math.max(SMALLEST_FONT, Math.min(LARGEST_FONT, size));
  terminal.options.fontSize = size;
  while (!fits() && size > SMALLEST_FONT) {
    size -= FONT_STEP;
    terminal.options.fontSize = size;
  }
}

function send(bytes) {
  if (consoleSocket && consoleSocket.readyState === WebSocket.OPEN) {
    consoleSocket.send(bytes);
  }
}

// Trying again: the first retry after a second, each next one twice as late,
// never more than half a minute; a link that works starts the count again.
class Retry {
  constructor() { this.reset(); }
  reset() { this.delayMs = 1000; }
  next() {
    const delay = this.delayMs;
    this.delayMs = Math.min(2 * this.delayMs, 30000);
    return delay;
  }
}

// Why the console is not this page's, and what to do about it.
const CONSOLE_CASES = {
  busy: 'Another client is using the console.',
  notServed: 'This computer is not served: start velmora with --allow-remote, or with ' +
    '--allow-from and this computer\'s network (or tick "Allow other computers to connect" in its window).',
  gone: 'The server is not answering: it has stopped, or cannot be reached from here.',
  lost: 'The connection to the console was lost.',
};
// Said when the console itself ended the connection (a kick, the idle timeout).
const CONSOLE_ENDED = 'The console ended the connection. Press "Connect again" to use it again.';

const consoleRetry = new Retry();
let consoleTimer = null;
let consoleServed = false;
// Bumped by every attempt, so that a late answer about an older one is dropped.
let consoleAttempt = 0;
let boardLive = false;

function consoleShown(served) {
  consoleServed = served;
  document.getElementById('terminal').classList.toggle('offline', !served);
  if (served) {
    consoleRetry.reset();
    statusLine.textContent = 'Connected';
    reconnect.hidden = true;
  }
  updateKeys();
}

// The touch keys act only while the console is ours and the board is known.
function updateKeys() {
  for (const button of keyButtons) button.disabled = !(consoleServed && boardLive);
}

// A socket the browser could not open (close code 1006) says nothing of why;
// the page itself tells: the server answers 403 to a computer it does not
// serve, and nothing at all when it is gone.
async function whyUnreachable() {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), 5000);
  try {
    const response = await fetch('/', { cache: 'no-store', signal: abort.signal });
    return response.status === 403 ? 'notServed' : 'lost';
  } catch (error) {
    return 'gone';
  } finally {
    clearTimeout(timer);
  }
}

async function consoleClosed(event, served, attempt) {
  let why;
  if (event.code === 1008 && event.reason.startsWith('busy:')) why = 'busy';
  else if (event.code === 1008 && event.reason.startsWith('refused:')) why = 'notServed';
  else if (served && event.code === 1000) why = 'ended';
  else if (event.code === 1001) why = 'gone';
  else {
    statusLine.textContent = 'No connection; asking the server why…';
    why = await whyUnreachable();
  }
  if (attempt !== consoleAttempt || consoleSocket !== null) return;
  reconnect.hidden = false;
  if (why === 'ended') {
    // Coming straight back would undo the kick and the idle timeout.
    statusLine.textContent = CONSOLE_ENDED;
    return;
  }
  const delay = consoleRetry.next();
  statusLine.textContent = CONSOLE_CASES[why] + ' Trying again in ' + delay / 1000 + '\u00a0s.';
  consoleTimer = setTimeout(() => retryConsole(why), delay);
}

function retryConsole(why) {
  connectConsole();
  statusLine.textContent = CONSOLE_CASES[why] + ' Trying again…';
}

function connectConsole() {
  clearTimeout(consoleTimer);
  consoleTimer = null;
  const attempt = ++consoleAttempt;
  consoleShown(false);
  reconnect.hidden = true;
  statusLine.textContent = 'Connecting…';
  terminal.reset();
  const socket = new WebSocket(socketBase + '/console');
  socket.binaryType = 'arraybuffer';
  // The console answers a client it serves with its screen at once; a socket
  // that is turned away opens too, but only to be closed.
  socket.onmessage = (event) => {
    if (!consoleServed) consoleShown(true);
    if (event.data instanceof ArrayBuffer) {
      terminal.write(new Uint8Array(event.data));
    }
  };
  socket.onclose = (event) => {
    if (consoleSocket !== socket) return;
    consoleSocket = null;
    const served = consoleServed;
    consoleShown(false);
    consoleClosed(event, served, attempt);
  };
  consoleSocket = socket;
}

function disconnectConsole() {
  clearTimeout(consoleTimer);
  consoleTimer = null;
  ++consoleAttempt;
  const socket = consoleSocket;
  consoleSocket = null;
  if (socket) socket.close(1000);
  consoleShown(false);
}

// A key button never keeps the focus, or the keyboard's Enter would press it
// again: the terminal takes the keys. After a touch nothing is focused, since
// a focused terminal brings up the phone's own keyboard over the screen.
function keysBackToTerminal(event) {
  if (event.pointerType === 'touch') event.currentTarget.blur();
  else terminal.focus();
}

terminal.onData((text) => send(encoder.encode(text)));
terminal.onBinary((data) => send(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff)));
for (const button of keyButtons) {
  button.addEventListener('click', (event) => {
    send(encoder.encode(KEYS[button.dataset.key]));
    keysBackToTerminal(event);
  });
}
reconnect.addEventListener('click', () => { consoleRetry.reset(); connectConsole(); terminal.focus(); });
window.addEventListener('resize', fitTerminal);
// The header grows with a long status line or the "Connect again" button.
new ResizeObserver(fitTerminal).observe(document.querySelector('header'));
document.fonts.ready.then(fitTerminal);

// The board view.
const lamps = [];
const lampGrid = document.getElementById('lamps');
for (let channel = 1; channel <= 64; ++channel) {
  const lamp = document.createElement('span');
  lamp.className = 'lamp';
  lamp.dataset.channel = String(channel);
  lamp.setAttribute('role', 'img');
  lamp.textContent = String(channel);
  lampGrid.appendChild(lamp);
  lamps.push(lamp);
}

function showBoard(board) {
  board.channels.forEach((on, index) => {
    const channel = index + 1;
    const lamp = lamps[index];
    lamp.classList.toggle('on', on === 1);
    lamp.classList.toggle('console', channel <= board.consoleChannels);
    const mqtt = (board.mqttChannels || []).includes(channel);
    lamp.classList.toggle('mqtt', mqtt);
    lamp.setAttribute('aria-label', 'Channel ' + channel + (on === 1 ? ' on' : ' off') +
      (mqtt ? ', switched from MQTT' : ''));
  });
  document.getElementById('mqtt-legend').hidden = !(board.mqttChannels || []).length;
  document.getElementById('served').textContent =
    board.served ? 'Serving ' + board.served : 'Waiting for a client';
  if (board.dac) {
    document.getElementById('analog').hidden = false;
    const dacRows = board.dac.map((outputs, chip) =>
      '<tr><th>DAC ' + (chip + 1) + '</th>' + outputs.map((v) => '<td>' + Number(v) + '</td>').join('') + '</tr>');
    document.querySelector('#dac tbody').innerHTML = dacRows.join('');
    const readings = [0, 1, 2, 3].map((c) => board.adc.slice(4 * c, 4 * c + 4));
    const rows = [
      '<tr><th>output</th>' + board.analogOut.map((v, i) =>
        '<td>' + Number(v) + (board.analogOutEnabled[i] ? '' : ' (off)') + '</td>').join('') + '</tr>',
    ];
    for (let input = 0; input < 4; ++input) {
      rows.push('<tr><th>input ' + input + '</th>' +
        readings.map((r) => '<td>' + Number(r[input]) + '</td>').join('') + '</tr>');
    }
    document.querySelector('#converters tbody').innerHTML = rows.join('');
  }
}

const boardRetry = new Retry();
let boardSocket = null;
let boardTimer = null;

// Without the feed nothing is known of the board: no lamp keeps a state it
// may have lost (after a crash every relay is off), no value stays shown.
function showBoardUnknown(why) {
  boardLive = false;
  for (const lamp of lamps) {
    lamp.classList.remove('on');
    lamp.classList.add('unknown');
    lamp.setAttribute('aria-label', 'Channel ' + lamp.dataset.channel + ' unknown');
  }
  document.getElementById('analog').hidden = true;
  document.getElementById('served').textContent = why;
  updateKeys();
}

function boardFeedBack() {
  if (boardLive) return;
  boardLive = true;
  boardRetry.reset();
  for (const lamp of lamps) lamp.classList.remove('unknown');
  updateKeys();
}

function connectBoard() {
  clearTimeout(boardTimer);
  boardTimer = null;
  const socket = new WebSocket(socketBase + '/board');
  socket.onmessage = (event) => {
    if (typeof event.data !== 'string') return;
    showBoard(JSON.parse(event.data));
    boardFeedBack();
  };
  socket.onclose = (event) => {
    if (boardSocket !== socket) return;
    boardSocket = null;
    const delay = boardRetry.next();
    const why = event.reason.startsWith('refused:')
      ? 'The board is not shown to this computer: start velmora with --allow-remote or --allow-from.'
      : 'Board feed lost.';
    showBoardUnknown(why + ' Trying again in ' + delay / 1000 + '\u00a0s.');
    boardTimer = setTimeout(connectBoard, delay);
  };
  boardSocket = socket;
}

function disconnectBoard() {
  clearTimeout(boardTimer);
  boardTimer = null;
  const socket = boardSocket;
  boardSocket = null;
  if (socket) socket.close(1000);
  showBoardUnknown('Waiting for the board…');
}

// Leaving the page lets go of the console at once: a browser may keep a left
// page, sockets open, in its back-forward cache, and the console has room for
// one client only. Coming back to it connects again.
window.addEventListener('pagehide', () => {
  disconnectConsole();
  disconnectBoard();
});
window.addEventListener('pageshow', (event) => {
  if (!event.persisted) return;
  consoleRetry.reset();
  boardRetry.reset();
  connectConsole();
  connectBoard();
});

showBoardUnknown('Waiting for the board…');
fitTerminal();
connectConsole();
connectBoard();
