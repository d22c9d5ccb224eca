// The web console: the server's console in a terminal emulator over the
// WebSocket /console (the console's own bytes, both ways), touch
// keys for a phone, and the board from the feed /board: its relays, where
// the console is, each chip's health, the broker, the analog side and the
// history; where the server allows it, MQTT's channels, DAC settings and
// analog outputs are set from here.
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
// the terminal: the page's width less what the layout keeps beside it (the
// board on a desktop, the keys and the lamps on a phone on its side:
// --room-beside), and the window's height below the header (less the keys
// when they sit below). Cells snap to device pixels, so the size is
// measured, not only computed.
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
  const keysBelow = getComputedStyle(section).getPropertyValue('--keys').trim() !== 'beside';
  const beside = parseFloat(frameStyle.getPropertyValue('--room-beside')) || 0;
  const width = page.clientWidth - parseFloat(body.paddingLeft) - parseFloat(body.paddingRight) -
    frameChrome('Left') - frameChrome('Right') - beside;
  let height = window.innerHeight - (frame.getBoundingClientRect().top + window.scrollY) -
    parseFloat(body.paddingBottom) - frameChrome('Top') - frameChrome('Bottom');
  if (keysBelow) height -= keys.offsetHeight + parseFloat(keysStyle.marginTop);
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

// The board view. Everything the feed says is taken as untrusted: shown as
// text only, and a field an older server does not send leaves its part of
// the view as it was (or hidden).
const CHANNELS = 64;
// The console's channels only show: the page switches the rest, as MQTT does.
const CONSOLE_CHANNELS = 16;
const HISTORY_LENGTH = 200;
const DAC_CHIPS = 4;
const OUTPUTS_PER_DAC = 8;
const CONVERTERS = 4;
const INPUTS_PER_CONVERTER = 4;
const DAC_LIMIT = 63;
const OUTPUT_LIMIT = 255;

const lamps = [];
const lampGrid = document.getElementById('lamps');
const refusal = document.getElementById('refusal');
let controls = false;

for (let channel = 1; channel <= CHANNELS; ++channel) {
  const switchable = channel > CONSOLE_CHANNELS;
  const lamp = document.createElement(switchable ? 'button' : 'span');
  lamp.className = 'lamp';
  lamp.dataset.channel = String(channel);
  if (switchable) {
    lamp.type = 'button';
    lamp.disabled = true;
    lamp.addEventListener('click', () => switchChannel(channel, lamp));
  } else {
    lamp.setAttribute('role', 'img');
  }
  lamp.textContent = String(channel);
  lampGrid.appendChild(lamp);
  lamps.push(lamp);
}

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

// A count from the feed as text: a number, or '?' for anything else.
function numberText(value) {
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '?';
}

function sendToBoard(message) {
  if (!boardSocket || boardSocket.readyState !== WebSocket.OPEN) return;
  refusal.hidden = true;
  boardSocket.send(JSON.stringify(message));
}

// A click asks for the opposite of what the channel was last asked to be, or
// of what its lamp shows when nothing is asked: ten quick clicks ask on, off,
// on ... and the relay limit carries out the last. What was asked is kept
// until the lamp shows it, or for the limit's time after the click (another
// client may have won meanwhile); the lamp shows only what the board says.
const ASKED_FOR_MS = 1000;
const asked = new Map();

function showAsked(channel) {
  const wish = asked.get(channel);
  const lamp = lamps[channel - 1];
  const waiting = wish !== undefined && wish.on !== lamp.classList.contains('on');
  if (wish !== undefined && !waiting) {
    clearTimeout(wish.timer);
    asked.delete(channel);
  }
  lamp.classList.toggle('asked', waiting);
}

function switchChannel(channel, lamp) {
  if (!controls || !boardLive) return;
  const wish = asked.get(channel);
  const on = !(wish !== undefined ? wish.on : lamp.classList.contains('on'));
  if (wish !== undefined) clearTimeout(wish.timer);
  const timer = setTimeout(() => {
    asked.delete(channel);
    showAsked(channel);
  }, ASKED_FOR_MS);
  asked.set(channel, { on, timer });
  sendToBoard({ switch: channel, on });
  showAsked(channel);
}

// A slider sends once it is let go (or moved by a key), not while dragged;
// meanwhile the board's updates leave it where the hand holds it.
class Level {
  // `shown` is the name as the cell shows it, its column saying the rest.
  constructor(cell, name, shown, limit, send) {
    this.number = element('span', 'number', shown);
    this.value = element('output', 'value', '?');
    this.slider = element('input');
    this.slider.type = 'range';
    this.slider.min = '0';
    this.slider.max = String(limit);
    this.slider.step = '1';
    this.slider.disabled = true;
    this.slider.setAttribute('aria-label', name + ' (0 to ' + limit + ')');
    this.held = false;
    const line = element('div', 'level');
    line.append(...(shown ? [this.number] : []), this.slider, this.value);
    cell.appendChild(line);
    this.slider.addEventListener('pointerdown', () => { this.held = true; });
    const letGo = () => { this.held = false; };
    this.slider.addEventListener('pointerup', letGo);
    this.slider.addEventListener('pointercancel', letGo);
    this.slider.addEventListener('input', () => { this.value.textContent = this.slider.value; });
    this.slider.addEventListener('change', () => {
      this.held = false;
      if (controls && boardLive) send(Number(this.slider.value));
    });
  }

  show(value, note) {
    const known = typeof value === 'number' && Number.isFinite(value);
    if (!this.held) {
      this.value.textContent = numberText(value) + (note || '');
      if (known) this.slider.value = String(value);
    }
    this.slider.disabled = !(controls && boardLive && known);
  }
}

// DAC setting n is output (n - 1) mod 8 of chip (n - 1) div 8: a column per
// chip, each cell named by its setting's number as MQTT numbers it.
const dacLevels = [];
{
  const body = document.querySelector('#dac tbody');
  for (let output = 0; output < OUTPUTS_PER_DAC; ++output) {
    const row = body.insertRow();
    for (let chip = 0; chip < DAC_CHIPS; ++chip) {
      const setting = chip * OUTPUTS_PER_DAC + output + 1;
      dacLevels[setting - 1] = new Level(row.insertCell(), 'DAC ' + setting, String(setting), DAC_LIMIT,
        (value) => sendToBoard({ dacSetting: setting, value }));
    }
  }
}
const outputLevels = [];
const inputCells = [];
{
  const body = document.querySelector('#converters tbody');
  const outputs = body.insertRow();
  outputs.appendChild(element('th', '', 'output')).scope = 'row';
  for (let converter = 1; converter <= CONVERTERS; ++converter) {
    outputLevels.push(new Level(outputs.insertCell(), 'Analog output ' + converter, '', OUTPUT_LIMIT,
      (value) => sendToBoard({ analogOutput: converter, value })));
  }
  for (let input = 0; input < INPUTS_PER_CONVERTER; ++input) {
    const row = body.insertRow();
    row.appendChild(element('th', '', 'input ' + input)).scope = 'row';
    for (let converter = 0; converter < CONVERTERS; ++converter) {
      inputCells[converter * INPUTS_PER_CONVERTER + input] = row.insertCell();
    }
  }
}

function showAnalog(board) {
  const analog = document.getElementById('analog');
  const readings = Array.isArray(board.adc) ? board.adc : null;
  const dac = Array.isArray(board.dac) ? board.dac : null;
  analog.hidden = !dac;
  if (!dac) return;
  dacLevels.forEach((level, n) => {
    const chip = dac[Math.floor(n / OUTPUTS_PER_DAC)];
    level.show(Array.isArray(chip) ? chip[n % OUTPUTS_PER_DAC] : undefined);
  });
  const outputs = Array.isArray(board.analogOut) ? board.analogOut : [];
  const enabled = Array.isArray(board.analogOutEnabled) ? board.analogOutEnabled : [];
  outputLevels.forEach((level, i) => level.show(outputs[i], enabled[i] === false ? ' (off)' : ''));
  inputCells.forEach((cell, i) => { cell.textContent = numberText(readings ? readings[i] : undefined); });
}

// Where the console is: its marker's lamp ringed, its screen said.
const SCREENS = {
  standby: 'on its standby screen (Enter or ESC returns)',
  warning: 'on its warning screen (ESC returns)',
};

function showConsole(board) {
  const where = board.console && typeof board.console === 'object' ? board.console : null;
  const screen = where && typeof where.screen === 'string' ? where.screen : 'none';
  const marker = where && Number.isInteger(where.marker) && screen !== 'none' ? where.marker : 0;
  lamps.forEach((lamp, index) => lamp.classList.toggle('marker', index + 1 === marker));
  lampGrid.dataset.screen = screen;
  const served = document.getElementById('served');
  served.replaceChildren();
  if (typeof board.served !== 'string' || !board.served) {
    served.textContent = 'Waiting for a client';
    return;
  }
  served.append('Serving ' + board.served);
  if (screen === 'channels' && marker >= 1 && marker <= CONSOLE_CHANNELS) {
    served.append(', marker on channel ' + marker);
  } else if (SCREENS[screen]) {
    served.append(', ', element('span', 'screen', SCREENS[screen]));
  }
}

// Each chip's health at its last transaction.
const CHIP_KINDS = [
  { key: 'expanders', name: 'Expander', plural: 'expanders', first: 0x70,
    holds: (i) => 'channels ' + (8 * i + 1) + '–' + (8 * i + 8) },
  { key: 'dacs', name: 'DAC', plural: 'DACs', first: 0x40,
    holds: (i) => 'settings ' + (8 * i + 1) + '–' + (8 * i + 8) },
  { key: 'converters', name: 'Converter', plural: 'converters', first: 0x90,
    holds: () => '' },
];
const HEALTH = {
  true: { mark: '✓', className: 'yes', text: 'answered at its last transaction' },
  false: { mark: '✕', className: 'no', text: 'did not answer at its last transaction' },
  null: { mark: '?', className: 'unknown', text: 'not known yet' },
};

function showChips(chips) {
  const table = document.getElementById('chips');
  table.hidden = !chips || typeof chips !== 'object';
  document.getElementById('chips-note').hidden = table.hidden;
  if (table.hidden) return;
  const rows = CHIP_KINDS.filter((kind) => Array.isArray(chips[kind.key])).map((kind) => {
    const row = element('tr');
    row.appendChild(element('th', '', kind.plural)).scope = 'row';
    chips[kind.key].slice(0, 8).forEach((answered, i) => {
      const health = HEALTH[answered === true || answered === false ? answered : null];
      const holds = kind.holds(i);
      const name = kind.name + ' ' + (i + 1) + ' (0x' + (kind.first + 2 * i).toString(16) +
        (holds ? ', ' + holds : '') + ')';
      const cell = row.appendChild(element('td', 'health ' + health.className, health.mark));
      cell.dataset.chip = kind.key + '-' + (i + 1);
      cell.dataset.health = health.className;
      cell.title = name + ': ' + health.text;
      cell.setAttribute('aria-label', cell.title);
    });
    return row;
  });
  table.tBodies[0].replaceChildren(...rows);
}

// The broker as the STATUS line says it.
function showBroker(broker) {
  const line = document.getElementById('broker');
  line.hidden = broker === undefined;
  if (line.hidden) return;
  line.replaceChildren();
  if (broker === null || typeof broker !== 'object') {
    line.textContent = 'No broker: velmora runs without --mqtt.';
    return;
  }
  const connected = broker.connected === true;
  line.append('Broker ', element('span', 'broker-state ' + (connected ? 'connected' : 'down'),
    connected ? 'connected' : 'not connected'));
  if (typeof broker.address === 'string') line.append(' (' + broker.address + ')');
  if (typeof broker.status === 'string' && broker.status) line.append(': ' + broker.status);
}

function showBoard(board) {
  if (!Array.isArray(board.channels)) return;
  controls = board.controls === true;
  const mqttChannels = Array.isArray(board.mqttChannels) ? board.mqttChannels : [];
  const consoleChannels = Number.isInteger(board.consoleChannels) ? board.consoleChannels : CONSOLE_CHANNELS;
  lamps.forEach((lamp, index) => {
    const channel = index + 1;
    const on = board.channels[index] === 1;
    lamp.classList.toggle('on', on);
    lamp.classList.toggle('console', channel <= consoleChannels);
    const mqtt = mqttChannels.includes(channel);
    lamp.classList.toggle('mqtt', mqtt);
    let label = 'Channel ' + channel + (on ? ' on' : ' off') + (mqtt ? ', switched from MQTT' : '');
    if (lamp.tagName === 'BUTTON') {
      lamp.disabled = !controls;
      if (controls) label += ': press to switch it ' + (on ? 'off' : 'on');
    }
    lamp.setAttribute('aria-label', label);
    showAsked(channel);
  });
  document.getElementById('mqtt-legend').hidden = !mqttChannels.length;
  document.getElementById('controls-legend').hidden = !controls;
  showConsole(board);
  showAnalog(board);
  showChips(board.chips);
  showBroker(board.broker);
  document.getElementById('health').hidden = document.getElementById('chips').hidden &&
    document.getElementById('broker').hidden;
}

// The history, newest first.
const SOURCES = {
  console: "console's client",
  mqtt: 'MQTT',
  page: 'board page',
  'start-up': 'start-up',
  client: 'client',
  broker: 'broker',
  bus: 'bus',
};
const events = document.getElementById('events');

function timeText(when) {
  const today = new Date();
  const time = when.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });
  if (when.toDateString() === today.toDateString()) return time;
  return when.toLocaleDateString([], { year: 'numeric', month: 'short', day: 'numeric' }) + ' ' + time;
}

function eventItem(event) {
  const item = element('li');
  const when = new Date(typeof event.time === 'number' ? event.time : NaN);
  const time = element('time', '', Number.isNaN(when.getTime()) ? 'time not known' : timeText(when));
  if (!Number.isNaN(when.getTime())) time.dateTime = when.toISOString();
  const source = typeof event.source === 'string' ? event.source : '';
  item.dataset.source = source;
  item.append(time, element('span', 'text', typeof event.text === 'string' ? event.text : ''),
    element('span', 'source', Object.hasOwn(SOURCES, source) ? SOURCES[source] : source || 'not said'));
  return item;
}

function showHistory(list) {
  document.getElementById('history').hidden = false;
  events.replaceChildren(...list.filter((e) => e && typeof e === 'object').slice(0, HISTORY_LENGTH).map(eventItem));
}

function addEvent(event) {
  if (!event || typeof event !== 'object') return;
  document.getElementById('history').hidden = false;
  events.prepend(eventItem(event));
  while (events.children.length > HISTORY_LENGTH) events.lastElementChild.remove();
}

function boardMessage(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch (error) {
    return;
  }
  if (!message || typeof message !== 'object') return;
  if (Array.isArray(message.history)) showHistory(message.history);
  else if ('event' in message) addEvent(message.event);
  else if ('refused' in message) {
    refusal.textContent = 'Refused: ' + String(message.refused);
    refusal.hidden = false;
  } else if (Array.isArray(message.channels)) {
    boardFeedBack();
    showBoard(message);
  }
}

const boardRetry = new Retry();
let boardSocket = null;
let boardTimer = null;

// Without the feed nothing is known of the board: no lamp keeps a state it
// may have lost (after a crash every relay is off), no value stays shown,
// nothing can be switched.
function showBoardUnknown(why) {
  boardLive = false;
  for (const lamp of lamps) {
    lamp.classList.remove('on', 'marker', 'asked');
    lamp.classList.add('unknown');
    lamp.setAttribute('aria-label', 'Channel ' + lamp.dataset.channel + ' unknown');
    if (lamp.tagName === 'BUTTON') lamp.disabled = true;
  }
  for (const wish of asked.values()) clearTimeout(wish.timer);
  asked.clear();
  for (const level of [...dacLevels, ...outputLevels]) level.slider.disabled = true;
  document.getElementById('analog').hidden = true;
  document.getElementById('health').hidden = true;
  refusal.hidden = true;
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
    if (typeof event.data === 'string') boardMessage(event.data);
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
