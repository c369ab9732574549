// SPDX-License-Identifier: GPL-3.0-or-later
// The page: buttons that run the core's procedures (web/kr29_web.cpp) on the
// chosen serial port, the lines they say, and the files they write, which
// leave the page as downloads. Files live in the page's memory, in /work.
import createKr29 from './kr29.js';
import { SerialLine } from './serial_line.js';

const kWorkFolder = '/work';

const $ = (id) => document.getElementById(id);
const stateLine = $('state');
const logArea = $('log');
const gauge = $('gauge');
const fileList = $('files');

let core = null;
let line = null;
let busy = false;
let finished = 0;        // procedures run to their end, on #state as data-finished
let runLines = [];       // what the running procedure said
let lastLog = '';        // the log file downloaded last, for Convert and Report
const saved = new Map(); // file name -> its list entry

function setState(state, text) {
  stateLine.dataset.state = state;
  stateLine.textContent = text;
}

function addLogLine(text, kind) {
  const row = document.createElement('div');
  if (kind) row.className = kind;
  row.textContent = text;
  logArea.append(row);
  logArea.scrollTop = logArea.scrollHeight;
}

let gaugeShown = null;   // the gauge's state not drawn yet

function drawGauge() {
  if (gaugeShown === null) return;
  gauge.max = gaugeShown.maximum > 0 ? gaugeShown.maximum : 1;
  gauge.value = Math.min(gaugeShown.progress, gauge.max);
  gaugeShown = null;
}

// What the core's front end calls (web/web_frontend.cpp).
const page = {
  text(kind, text) {
    if (kind === 'status') return;
    for (const row of text.split('\n')) {
      runLines.push(row);
      addLogLine(row, kind === 'message' ? 'message' : '');
    }
  },
  ask(text) {
    return window.confirm(text);
  },
  // Drawn once a frame: the core moves the gauge with every few bytes.
  gauge(id, progress, maximum) {
    const drawn = gaugeShown === null;
    gaugeShown = { progress, maximum };
    if (drawn) requestAnimationFrame(drawGauge);
  },
};

function refreshButtons() {
  const serial = line !== null;
  $('connect').disabled = busy || !serial || core === null;
  for (const button of document.querySelectorAll('button.device')) button.disabled = busy || !serial || !line.chosen;
  const haveLog = lastLog !== '' || $('sbp-file').files.length > 0;
  $('convert').disabled = busy || core === null || !haveLog;
  $('report').disabled = busy || core === null || !haveLog;
}

function filesInWork() {
  const found = new Map();
  for (const name of core.FS.readdir(kWorkFolder)) {
    if (name === '.' || name === '..') continue;
    const stat = core.FS.stat(`${kWorkFolder}/${name}`);
    if (core.FS.isFile(stat.mode)) found.set(name, `${stat.mtime.getTime()}:${stat.size}`);
  }
  return found;
}

// Offers a file the core wrote as a download ("Saved files").
function offer(name) {
  const bytes = core.FS.readFile(`${kWorkFolder}/${name}`);
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  let entry = saved.get(name);
  if (entry) {
    URL.revokeObjectURL(entry.querySelector('a').href);
  } else {
    entry = document.createElement('li');
    entry.append(document.createElement('a'), document.createTextNode(''));
    fileList.append(entry);
    saved.set(name, entry);
  }
  const link = entry.querySelector('a');
  link.href = url;
  link.download = name;
  link.textContent = name;
  entry.lastChild.textContent = ` (${bytes.length} bytes)`;
}

// Copies the file chosen in input into the work folder; its name, or '' when none is chosen.
async function takeChosenFile(input) {
  const file = input.files[0];
  if (!file) return '';
  const name = file.name.replace(/[/\\]/g, '_');
  core.FS.writeFile(`${kWorkFolder}/${name}`, new Uint8Array(await file.arrayBuffer()));
  return name;
}

// Runs one of the core's procedures; its lines go to the log area, the files
// it wrote to "Saved files". Resolves to true on success.
async function run(title, fn, types, args) {
  if (busy) return false;
  busy = true;
  refreshButtons();
  runLines = [];
  gaugeShown = null;
  gauge.value = 0;
  setState('busy', `${title}…`);
  addLogLine(`— ${title}`, 'title');
  const before = filesInWork();
  let code = 1;
  try {
    code = await core.ccall(fn, 'number', types, args, { async: true });
  } catch (error) {
    addLogLine(`${title} stopped: ${error}`, 'message');
  }
  const written = [];
  for (const [name, stamp] of filesInWork()) {
    if (before.get(name) !== stamp) written.push(name);
  }
  for (const name of written) offer(name);
  busy = false;
  stateLine.dataset.finished = String(++finished);
  setState(code === 0 ? 'done' : 'failed', code === 0 ? `${title}: done` : `${title}: failed`);
  refreshButtons();
  return code === 0 ? written : null;
}

async function connect() {
  if (!(await line.choose())) return;
  refreshButtons();
  if (await run('Device information', 'kr29_info', [], [])) $('status').textContent = runLines.join('\n');
}

async function download(track) {
  const written = await run(track ? 'Track memory download' : 'Log download', 'kr29_download', ['string', 'number'],
                            ['', track ? 1 : 0]);
  if (written && !track) {
    const log = written.find((name) => name.toLowerCase().endsWith('.sbp'));
    if (log) lastLog = log;
  }
  refreshButtons();
}

async function logToWork() {
  const chosen = await takeChosenFile($('sbp-file'));
  return chosen !== '' ? chosen : lastLog;
}

async function convert() {
  const log = await logToWork();
  if (log) await run(`Converting ${log}`, 'kr29_convert', ['string'], [log]);
}

async function report() {
  const log = await logToWork();
  if (log) await run(`Report of ${log}`, 'kr29_report', ['string', 'string'], [log, log.replace(/\.sbp$/i, '') + '.html']);
}

async function update() {
  const image = await takeChosenFile($('firmware-file'));
  if (image === '') {
    addLogLine('Choose the firmware image first.', 'message');
    return;
  }
  await run(`Firmware update with ${image}`, 'kr29_update', ['string'], [image]);
}

async function start() {
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});
  if ('serial' in navigator) {
    line = new SerialLine(navigator.serial);
  } else {
    $('no-serial').hidden = false;
  }
  $('connect').addEventListener('click', connect);
  $('download').addEventListener('click', () => download(false));
  $('track').addEventListener('click', () => download(true));
  $('convert').addEventListener('click', convert);
  $('report').addEventListener('click', report);
  $('update').addEventListener('click', update);
  $('sbp-file').addEventListener('change', refreshButtons);
  $('self-test').addEventListener('click', () => run('Built-in test', 'kr29_self_test', [], []));
  $('set-username').addEventListener('click', () =>
    run('Setting the user name', 'kr29_set_username', ['string'], [$('username').value]));
  try {
    core = await createKr29({ kr29Serial: line, kr29Page: page });
  } catch (error) {
    setState('failed', `The page could not load its program: ${error}`);
    return;
  }
  core.FS.mkdir(kWorkFolder);
  core.FS.chdir(kWorkFolder);
  // Milliseconds from the start of the page's loading until it can work.
  stateLine.dataset.readyMs = String(Math.round(performance.now()));
  setState('ready', line !== null ? 'Ready' : 'No Web Serial in this browser');
  refreshButtons();
}

start();
