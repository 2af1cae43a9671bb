// The console's start: the server's status in the header, the token
// prompt, the panels, and the server's events (a write anywhere, and a
// tick once a second) that keep them live. While the events are down the
// page polls once a second instead.

import { get, setTokenPrompt } from "./api.js";
import { changed, initMemory, refresh, refreshParts, setReadOnly } from "./memory.js";
import { initTraffic, refreshTrafficPanel } from "./traffic.js";
import { addTrend, initTrends, trendChanged, trendTick } from "./trends.js";

const $ = (id) => document.getElementById(id);

let events = null;
let lastTick = 0;

function askToken(problem) {
  const dialog = $("login-dialog");
  const form = $("login-form");
  $("login-problem").textContent = problem;
  $("login-token").value = "";
  return new Promise((resolve) => {
    const submit = (event) => {
      event.preventDefault();
      const token = $("login-token").value;
      if (token === "") return;
      form.removeEventListener("submit", submit);
      dialog.close();
      resolve(token);
    };
    form.addEventListener("submit", submit);
    if (!dialog.open) dialog.showModal();
    $("login-token").focus();
  });
}

async function loadStatus() {
  try {
    const status = await get("/api/status");
    $("device").textContent = status.device;
    $("version").textContent = status.version;
    $("modbus-addresses").textContent = (status.modbus || []).join(", ");
    $("read-only").hidden = !status.readOnly;
    document.body.classList.toggle("read-only", Boolean(status.readOnly));
    setReadOnly(Boolean(status.readOnly));
  } catch (error) {
    $("version").textContent = `status unknown: ${error.message}`;
  }
}

function setLive(state) {
  const badge = $("live");
  badge.textContent = { live: "live", polling: "polling", connecting: "connecting…" }[state];
  badge.className = `badge ${state}`;
}

function tick() {
  lastTick = Date.now();
  refreshTrafficPanel();
  refreshParts();
  trendTick();
}

function onChanged(message) {
  let change;
  try {
    change = JSON.parse(message.data);
  } catch {
    return;
  }
  changed(change);
  trendChanged(change);
}

// The server's events. A stream that the server refuses (as when it wants
// a token) closes for good: the status call asks for the token, and the
// stream opens again after it.
function openEvents() {
  events = new EventSource("/api/events");
  events.addEventListener("open", () => setLive("live"));
  events.addEventListener("changed", onChanged);
  events.addEventListener("tick", tick);
  events.addEventListener("error", () => {
    if (events.readyState === EventSource.CLOSED) {
      setLive("polling");
      events = null;
      setTimeout(async () => {
        await loadStatus();
        openEvents();
      }, 3000);
    } else {
      setLive("connecting");
    }
  });
}

// Without a tick for a while, the page refreshes by itself.
function watchTicks() {
  setInterval(() => {
    if (Date.now() - lastTick < 2500) return;
    if (!events || events.readyState !== EventSource.OPEN) setLive("polling");
    tick();
    refresh();
  }, 1000);
}

async function start() {
  setTokenPrompt(askToken);
  setLive("connecting");
  initMemory({ addTrend });
  initTraffic();
  initTrends();
  await loadStatus();
  tick();
  openEvents();
  watchTicks();
}

start();
