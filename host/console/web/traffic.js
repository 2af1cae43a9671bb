// The traffic panel: the open connections, requests a second by function
// code and exceptions by code over the last minutes as a live chart, and
// the last few hundred requests, filterable. All of it is fetched again on
// each of the server's ticks.

import { get } from "./api.js";
import { LiveChart, seriesColor } from "./charts.js";

export const FUNCTION_NAMES = {
  1: "Read Coils",
  2: "Read Discrete Inputs",
  3: "Read Holding Registers",
  4: "Read Input Registers",
  5: "Write Single Coil",
  6: "Write Single Register",
  7: "Read Exception Status",
  8: "Diagnostics",
  11: "Get Comm Event Counter",
  12: "Get Comm Event Log",
  15: "Write Multiple Coils",
  16: "Write Multiple Registers",
  17: "Report Server ID",
  20: "Read File Record",
  21: "Write File Record",
  22: "Mask Write Register",
  23: "Read/Write Multiple Registers",
  24: "Read FIFO Queue",
  43: "Encapsulated Interface Transport",
};

export const EXCEPTION_NAMES = {
  1: "Illegal Function",
  2: "Illegal Data Address",
  3: "Illegal Data Value",
  4: "Server Device Failure",
  5: "Acknowledge",
  6: "Server Device Busy",
  8: "Memory Parity Error",
  10: "Gateway Path Unavailable",
  11: "Gateway Target Failed to Respond",
};

const KEPT_REQUESTS = 500;
const $ = (id) => document.getElementById(id);

let requests = [];
let lastSeq = null;
let chart = null;
let chartKeys = "";

function functionLabel(code) {
  return FUNCTION_NAMES[code] ? `${code} ${FUNCTION_NAMES[code]}` : `${code}`;
}

function exceptionLabel(code) {
  return EXCEPTION_NAMES[code] ? `${code} ${EXCEPTION_NAMES[code]}` : `${code}`;
}

function clock(timeMs) {
  const time = new Date(timeMs);
  const pad = (n, width = 2) => String(n).padStart(width, "0");
  return `${pad(time.getHours())}:${pad(time.getMinutes())}:${pad(time.getSeconds())}.${pad(time.getMilliseconds(), 3)}`;
}

function ago(timeMs) {
  const seconds = Math.max(0, Math.round((Date.now() - timeMs) / 1000));
  if (seconds < 60) return `${seconds} s ago`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  return `${Math.floor(seconds / 3600)} h ago`;
}

function cell(tr, text, className = "") {
  const td = document.createElement("td");
  td.textContent = text;
  if (className) td.className = className;
  tr.append(td);
  return td;
}

async function refreshConnections() {
  const reply = await get("/api/connections");
  const connections = (reply && reply.connections) || [];
  const body = $("connections-body");
  body.replaceChildren();
  for (const connection of connections) {
    const tr = document.createElement("tr");
    cell(tr, connection.peer, "mono");
    cell(tr, connection.tls === null || connection.tls === undefined ? "plain" : `TLS: ${connection.tls}`);
    cell(tr, String(connection.requests), "number");
    const last = cell(tr, ago(connection.lastActivityMs), "number");
    last.title = new Date(connection.lastActivityMs).toLocaleString();
    body.append(tr);
  }
  $("connections-empty").hidden = connections.length > 0;
  $("connection-count").textContent = String(connections.length);
  showListeners((reply && reply.listeners) || []);
}

// Each listener with its counters; a counter that shows trouble on the
// line (checksum errors, broken frames, overruns) stands out once it is
// not 0.
const LISTENER_COUNTERS = [
  ["served", false], ["checksumErrors", true], ["brokenFrames", true],
  ["otherAddresses", false], ["broadcasts", false], ["overruns", true],
  ["refused", true],
];

function showListeners(listeners) {
  const body = $("listeners-body");
  body.replaceChildren();
  for (const listener of listeners) {
    const tr = document.createElement("tr");
    const name = cell(tr, `${listener.kind} `);
    const where = document.createElement("span");
    where.className = "mono";
    where.textContent = listener.where;
    name.append(where);
    cell(tr, listener.settings || "—", listener.settings ? "" : "muted");
    for (const [key, trouble] of LISTENER_COUNTERS) {
      const count = (listener.counters && listener.counters[key]) || 0;
      cell(tr, String(count), trouble && count > 0 ? "number warn" : "number");
    }
    body.append(tr);
  }
  $("listener-count").textContent = String(listeners.length);
}

// The chart's series: each function code and each exception code seen.
async function refreshTraffic() {
  const reply = await get("/api/traffic");
  const seconds = (reply && reply.seconds) || [];
  const functions = new Set();
  const exceptions = new Set();
  for (const second of seconds) {
    for (const code of Object.keys(second.requests || {})) functions.add(Number(code));
    for (const code of Object.keys(second.exceptions || {})) exceptions.add(Number(code));
  }
  const functionCodes = [...functions].sort((a, b) => a - b);
  const exceptionCodes = [...exceptions].sort((a, b) => a - b);
  const keys = `${functionCodes}|${exceptionCodes}`;
  if (!chart || keys !== chartKeys) {
    if (chart) chart.destroy();
    const series = [
      ...functionCodes.map((code, i) => ({ label: `FC ${functionLabel(code)}`, stroke: seriesColor(i) })),
      ...exceptionCodes.map((code, i) => ({
        label: `Exception ${exceptionLabel(code)}`, stroke: seriesColor(i, true), dash: [5, 3],
      })),
    ];
    chart = new LiveChart($("traffic-chart"), series, { height: 190, yLabel: "per second" });
    chartKeys = keys;
  }
  const xs = seconds.map((second) => second.timeMs / 1000);
  chart.setData([
    xs,
    ...functionCodes.map((code) => seconds.map((s) => (s.requests && s.requests[code]) || 0)),
    ...exceptionCodes.map((code) => seconds.map((s) => (s.exceptions && s.exceptions[code]) || 0)),
  ]);
  const last = seconds[seconds.length - 1];
  const total = last ? Object.values(last.requests || {}).reduce((a, b) => a + b, 0) : 0;
  $("request-rate").textContent = `${total}/s`;
}

async function refreshRequests() {
  const reply = await get("/api/requests", lastSeq === null ? undefined : { after: lastSeq });
  const fresh = (reply && reply.requests) || [];
  if (fresh.length === 0) return;
  requests = requests.concat(fresh).slice(-KEPT_REQUESTS);
  lastSeq = fresh[fresh.length - 1].seq;
  updateFunctionFilter();
  renderRequests();
}

function updateFunctionFilter() {
  const select = $("request-function");
  const seen = new Set([...select.options].map((option) => option.value));
  const codes = [...new Set(requests.map((r) => String(r.function)))]
    .filter((code) => !seen.has(code))
    .sort((a, b) => a - b);
  for (const code of codes) select.add(new Option(functionLabel(Number(code)), code));
}

function matches(request, text, functionCode, exceptionsOnly) {
  if (exceptionsOnly && !request.exception) return false;
  if (functionCode !== "" && String(request.function) !== functionCode) return false;
  if (text === "") return true;
  const haystack = [
    request.peer, `unit ${request.unit}`, functionLabel(request.function),
    `@${request.address}`, request.exception ? exceptionLabel(request.exception) : "ok",
  ].join(" ").toLowerCase();
  return haystack.includes(text);
}

function renderRequests() {
  const text = $("request-filter").value.trim().toLowerCase();
  const functionCode = $("request-function").value;
  const exceptionsOnly = $("request-exceptions").checked;
  const shown = requests.filter((r) => matches(r, text, functionCode, exceptionsOnly)).reverse();
  const body = $("requests-body");
  const rows = shown.map((request) => {
    const tr = document.createElement("tr");
    if (request.exception) tr.className = "exception";
    cell(tr, clock(request.timeMs), "mono");
    cell(tr, request.peer, "mono");
    cell(tr, String(request.unit), "number");
    const fc = cell(tr, String(request.function), "number");
    fc.title = FUNCTION_NAMES[request.function] || "";
    cell(tr, String(request.address), "number");
    cell(tr, String(request.count), "number");
    const result = cell(tr, request.exception ? `exc ${request.exception}` : "ok", "result");
    if (request.exception) result.title = EXCEPTION_NAMES[request.exception] || "";
    cell(tr, `${request.micros} µs`, "number");
    return tr;
  });
  body.replaceChildren(...rows);
  $("requests-shown").textContent = `${shown.length} of ${requests.length}`;
}

export async function refreshTrafficPanel() {
  const results = await Promise.allSettled([refreshConnections(), refreshTraffic(), refreshRequests()]);
  const failed = results.find((r) => r.status === "rejected");
  $("traffic-message").textContent = failed ? `Could not fetch the traffic: ${failed.reason.message}` : "";
}

export function initTraffic() {
  for (const id of ["request-filter", "request-function", "request-exceptions"]) {
    $(id).addEventListener("input", renderRequests);
  }
  $("clear-requests").addEventListener("click", () => {
    requests = [];
    renderRequests();
  });
}
