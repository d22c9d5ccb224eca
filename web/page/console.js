// The web console: the server's console in a terminal emulator over the
// WebSocket /console (the same bytes a telnet client gets, both ways), touch
// keys for a phone, and the board's relays from the read-only feed /board.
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
  fontSize: fittingFontSize(),
});
terminal.open(document.getElementById('terminal'));
terminal.focus();

const statusLine = document.getElementById('status');
const reconnect = document.getElementById('reconnect');
let consoleSocket = null;

// The server may negotiate telnet options; those commands are for telnet
// clients, never text, so they are left out of what the terminal shows.
const IAC = 255, SB = 250, SE = 240, WILL = 251, DONT = 254;
let telnetState = 'data';
function withoutTelnetCommands(bytes) {
  const out = [];
  for (const byte of bytes) {
    switch (telnetState) {
      case 'data':
        if (byte === IAC) telnetState = 'iac'; else out.push(byte);
        break;
      case 'iac':
        if (byte === IAC) { out.push(byte); telnetState = 'data'; }
        else if (byte >= WILL && byte <= DONT) telnetState = 'option';
        else if (byte === SB) telnetState = 'sub';
        else telnetState = 'data';
        break;
      case 'option':
        telnetState = 'data';
        break;
      case 'sub':
        if (byte === IAC) telnetState = 'subIac';
        break;
      case 'subIac':
        telnetState = byte === SE ? 'data' : 'sub';
        break;
    }
  }
  return new Uint8Array(out);
}

function fittingFontSize() {
  // A cell is about 0.6 of the font size wide; keep 80 columns on the screen.
  const width = Math.min(window.innerWidth, document.documentElement.clientWidth || window.innerWidth) - 24;
  return Math.max(6, Math.min(15, Math.floor(width / (COLUMNS * 0.6))));
}

function send(text) {
  if (consoleSocket && consoleSocket.readyState === WebSocket.OPEN) {
    consoleSocket.send(encoder.encode(text));
  }
}

function connectConsole() {
  reconnect.hidden = true;
  statusLine.textContent = 'Connecting…';
  telnetState = 'data';
  terminal.reset();
  const socket = new WebSocket(socketBase + '/console');
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => { statusLine.textContent = 'Connected'; };
  socket.onmessage = (event) => {
    if (event.data instanceof ArrayBuffer) {
      terminal.write(withoutTelnetCommands(new Uint8Array(event.data)));
    }
  };
  socket.onclose = (event) => {
    if (consoleSocket !== socket) return;
    consoleSocket = null;
    let why = 'the console closed the connection';
    if (event.reason.startsWith('busy:')) why = 'another client is using the console';
    else if (event.reason.startsWith('refused:')) why = 'this console does not serve your computer';
    else if (event.code === 1006) why = 'the connection was lost or refused';
    statusLine.textContent = 'Disconnected: ' + why + '.';
    reconnect.hidden = false;
  };
  consoleSocket = socket;
}

terminal.onData(send);
terminal.onBinary((data) => {
  if (consoleSocket && consoleSocket.readyState === WebSocket.OPEN) {
    consoleSocket.send(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff));
  }
});
for (const button of document.querySelectorAll('#keys button')) {
  button.addEventListener('click', () => send(KEYS[button.dataset.key]));
}
reconnect.addEventListener('click', () => { connectConsole(); terminal.focus(); });
window.addEventListener('resize', () => { terminal.options.fontSize = fittingFontSize(); });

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

function connectBoard() {
  const socket = new WebSocket(socketBase + '/board');
  socket.onmessage = (event) => {
    if (typeof event.data === 'string') showBoard(JSON.parse(event.data));
  };
  socket.onclose = (event) => {
    document.getElementById('served').textContent = event.reason.startsWith('refused:')
      ? 'The board is not shown to your computer.'
      : 'Board feed lost; retrying…';
    if (!event.reason.startsWith('refused:')) setTimeout(connectBoard, 2000);
  };
}

connectConsole();
connectBoard();
