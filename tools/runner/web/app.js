// The device runner's page: asks the server for what changed and draws it (the server answers
// once there is something new, or after a second); every control is one request that carries the
// server's token and the run the page shows, so a stale page is told.
"use strict";

const FRONT_W = 72, FRONT_H = 16, LED_PITCH = 10, LED_RADIUS = 4.2, BOARD = 0x12, DARK_LED = 0x26;
const BACK_W = 160, BACK_H = 80, PANEL_SCALE = 3, TINT = [1.0, 0.86, 0.45];
// Between two answers: the page draws at most this often while the device runs flat out.
const POLL_GAP_MS = 40;

const view = { token: null, run: 0, log: 0, pictures: 0, running: false, changes: null };
const $ = (id) => document.getElementById(id);

function showMessage(text) {
  const box = $("message");
  box.textContent = text || "";
  box.hidden = !text;
}

function decode(base64) {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// The matrix as round LEDs, drawn as the runner's front.png draws it.
function drawFront(rgb) {
  const canvas = $("front"), ctx = canvas.getContext("2d");
  const image = ctx.createImageData(canvas.width, canvas.height);
  for (let y = 0; y < canvas.height; y++) {
    for (let x = 0; x < canvas.width; x++) {
      const dx = (x % LED_PITCH) + 0.5 - LED_PITCH / 2, dy = (y % LED_PITCH) + 0.5 - LED_PITCH / 2;
      const out = (y * canvas.width + x) * 4;
      const lit = dx * dx + dy * dy <= LED_RADIUS * LED_RADIUS;
      const led = (Math.floor(y / LED_PITCH) * FRONT_W + Math.floor(x / LED_PITCH)) * 3;
      for (let c = 0; c < 3; c++) image.data[out + c] = lit ? Math.max(rgb[led + c], DARK_LED) : BOARD;
      image.data[out + 3] = 255;
    }
  }
  ctx.putImageData(image, 0, 0);
}

// The panel in its own tint.
function drawBack(grey) {
  const canvas = $("back"), ctx = canvas.getContext("2d");
  const image = ctx.createImageData(canvas.width, canvas.height);
  for (let y = 0; y < canvas.height; y++) {
    for (let x = 0; x < canvas.width; x++) {
      const level = grey[Math.floor(y / PANEL_SCALE) * BACK_W + Math.floor(x / PANEL_SCALE)];
      const out = (y * canvas.width + x) * 4;
      for (let c = 0; c < 3; c++) image.data[out + c] = Math.round(level * TINT[c]);
      image.data[out + 3] = 255;
    }
  }
  ctx.putImageData(image, 0, 0);
}

// Log lines with their terminal colours (SGR codes) as spans.
function appendLog(lines) {
  const log = $("log");
  const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  for (const line of lines) {
    const row = document.createElement("div");
    let classes = [];
    const parts = line.split(/\x1b\[([0-9;]*)m/);
    for (let i = 0; i < parts.length; i++) {
      if (i % 2 === 1) {
        classes = [];
        for (const code of parts[i].split(";")) {
          const n = parseInt(code || "0", 10);
          if (n === 1) classes.push("bold");
          else if (n >= 30 && n <= 37) classes.push("c" + n);
          else if (n >= 90 && n <= 97) classes.push("c" + (n - 60), "bold");
        }
      } else if (parts[i]) {
        const span = document.createElement("span");
        span.textContent = parts[i];
        span.className = classes.join(" ");
        row.appendChild(span);
      }
    }
    if (line.startsWith("[install ")) row.classList.add("report");
    log.appendChild(row);
  }
  while (log.childNodes.length > 4000) log.removeChild(log.firstChild);
  if (atEnd) log.scrollTop = log.scrollHeight;
}

function showState(state) {
  if (view.token !== null && state.token !== view.token) {
    showMessage("the server was restarted: this page now shows the new server");
    view.run = -1;
  }
  const first = view.token === null;
  view.token = state.token;
  if (first && state.card) $("card").value = state.card;  // the server's default, once
  if (state.run !== view.run) {
    view.run = state.run;
    view.log = 0;
    view.pictures = 0;
    $("log").textContent = "";
  }
  appendLog(state.log);
  view.log = state.log_next;
  if (state.front) {
    drawFront(decode(state.front));
    drawBack(decode(state.back));
    view.pictures = state.pictures;
  }
  view.running = state.running;
  const seconds = state.virtual_ns / 1e9;
  $("clock").textContent = seconds.toFixed(3) + " s";
  $("clock").dataset.ns = String(state.virtual_ns);
  $("run-state").textContent = state.run === 0 ? "no installation yet"
    : "run " + state.run + ": " + (state.running ? (state.paused ? "paused" : "running") : "ended");
  const percent = Math.max(state.percent, 0);
  $("bar-fill").style.width = percent + "%";
  $("bar-fill").classList.toggle("failed", state.failed);
  $("percent").textContent = state.percent < 0 ? "–" : state.percent + " %";
  $("stage").textContent = state.stage;
  $("verdict").textContent = state.verdict;
  $("module-files").replaceChildren(...state.module.map((name) => {
    const link = document.createElement("a");
    link.href = "/download/module/" + encodeURIComponent(name);
    link.textContent = "module/" + name;
    return link;
  }));
  document.body.dataset.run = String(state.run);
  document.body.dataset.running = String(state.running);
  document.body.dataset.percent = String(state.percent);
  document.body.dataset.paused = String(state.paused);
}

async function poll() {
  try {
    const since = view.changes === null ? "" : `&since=${view.changes}`;
    const response = await fetch(`/api/state?run=${view.run}&log=${view.log}&pictures=${view.pictures}${since}`);
    const state = await response.json();
    showState(state);
    view.changes = state.changes;
  } catch (error) {
    $("run-state").textContent = "the server does not answer";
    view.changes = null;
  }
  setTimeout(poll, POLL_GAP_MS);
}

function pace() {
  return document.querySelector("input[name=pace]:checked").value;
}

async function send(path, params) {
  const query = new URLSearchParams({ token: view.token || "", run: String(view.run), ...params });
  try {
    const response = await fetch(path + "?" + query.toString(), { method: "POST" });
    const answer = await response.json();
    showMessage(answer.error || "");
  } catch (error) {
    showMessage("the server does not answer: " + error);
  }
}

$("start").onclick = () => send("/api/start", {
  card: $("card").value, source: $("source").value, battery: $("battery").value, pace: pace() });
$("restart").onclick = () => send("/api/restart", { pace: pace() });
$("pause").onclick = () => send("/api/control", { action: "pause" });
$("resume").onclick = () => send("/api/control", { action: "resume" });
$("step").onclick = () => send("/api/control", { action: "step", ms: $("step-ms").value });
for (const radio of document.querySelectorAll("input[name=pace]")) {
  radio.onchange = () => { if (view.running) send("/api/control", { action: "pace", pace: pace() }); };
}
for (const id of ["cut", "card-pull", "card-mute", "module-normal", "module-silent", "module-noisy"]) {
  $(id).onclick = () => send("/api/control", { action: id });
}
drawFront(new Uint8Array(FRONT_W * FRONT_H * 3));
drawBack(new Uint8Array(BACK_W * BACK_H));
poll();
