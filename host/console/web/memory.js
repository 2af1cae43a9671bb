// The memory panel: a window of 100 addresses of one unit's table as a
// grid, in the chosen format; the selected cell's value in every format;
// editing in place, writing a block, erasing a table; the written parts
// of the tables, to jump to. The view lives in the page's URL
// (?unit=&table=&address=&format=&order=), so that it can be bookmarked.

import {
  ApiError, get, post, remove, readWords, noteTables, noteWrite, noteErase,
} from "./api.js";
import {
  FORMATS, formatWords, isBitTable, parseAddress, parseValue, parseValues,
  wordsPerValue,
} from "./formats.js";

const COLUMNS = 10;
const ROWS = 10;
const WINDOW = COLUMNS * ROWS;
// The module stores words at 0 to 4294967294: a range must end at or below
// 4294967295.
const ADDRESS_LIMIT = 2 ** 32 - 1;
const TABLES = ["coils", "discrete-inputs", "input-registers", "holding-registers"];
const TABLE_NAMES = {
  "coils": "Coils",
  "discrete-inputs": "Discrete inputs",
  "input-registers": "Input registers",
  "holding-registers": "Holding registers",
};

const $ = (id) => document.getElementById(id);

const view = {
  unit: 1,
  table: "holding-registers",
  selected: 0,
  start: 0,
  format: "unsigned",
  order: "big",
  words: new Array(WINDOW).fill(0),
  written: false,
};
let readOnly = false;
let onTrend = () => {};
let fetching = false;
let fetchAgain = false;
let partsStale = true;

export function tableName(table) {
  return TABLE_NAMES[table] || table;
}

// The format that the current table shows: bits are always 0 or 1.
function shownFormat() {
  return isBitTable(view.table) ? "unsigned" : view.format;
}

function windowStart(address) {
  const rowStart = address - (address % COLUMNS);
  return Math.min(rowStart, ADDRESS_LIMIT - WINDOW);
}

function say(text, kind = "") {
  const message = $("memory-message");
  message.textContent = text;
  message.className = `message ${kind}`;
}

// Reads the view from the page's URL, keeping the defaults for what it
// lacks or gets wrong.
function readUrl() {
  const query = new URLSearchParams(location.search);
  const unit = Number(query.get("unit"));
  if (query.has("unit") && Number.isInteger(unit) && unit >= 0 && unit <= 255) {
    view.unit = unit;
  }
  if (TABLES.includes(query.get("table"))) view.table = query.get("table");
  if (query.has("address")) {
    try {
      view.selected = parseAddress(query.get("address"));
    } catch {
      // An address that is not one leaves the view at the start.
    }
  }
  if (FORMATS.some((f) => f.id === query.get("format"))) view.format = query.get("format");
  if (query.get("order") === "little") view.order = "little";
  view.start = windowStart(view.selected);
}

function writeUrl() {
  const query = new URLSearchParams({
    unit: view.unit, table: view.table, address: view.selected,
  });
  if (view.format !== "unsigned") query.set("format", view.format);
  if (view.order !== "big") query.set("order", view.order);
  history.replaceState(null, "", `${location.pathname}?${query}`);
}

function syncControls() {
  $("unit").value = view.unit;
  $("table").value = view.table;
  $("address").value = view.selected;
  $("format").value = view.format;
  $("word-order").value = view.order;
  const bits = isBitTable(view.table);
  $("format").disabled = bits;
  $("word-order").disabled = bits || wordsPerValue(view.format) === 1;
  $("block-values").placeholder = bits ? "1 0 1 1" : "10, 20, 30";
  $("grid-caption").textContent =
    `Unit ${view.unit} · ${tableName(view.table)} · ${view.start}–${view.start + WINDOW - 1}`;
}

// The grid's cells: one a value, so two addresses a cell in a pair format.
function buildGrid() {
  const step = isBitTable(view.table) ? 1 : wordsPerValue(view.format);
  const head = $("grid-head");
  const body = $("grid-body");
  head.replaceChildren();
  body.replaceChildren();
  const headRow = document.createElement("tr");
  const corner = document.createElement("th");
  corner.scope = "col";
  corner.textContent = "Address";
  headRow.append(corner);
  for (let column = 0; column < COLUMNS; column += step) {
    const th = document.createElement("th");
    th.scope = "col";
    th.textContent = `+${column}`;
    headRow.append(th);
  }
  head.append(headRow);
  for (let row = 0; row < ROWS; row++) {
    const tr = document.createElement("tr");
    const th = document.createElement("th");
    th.scope = "row";
    th.textContent = view.start + row * COLUMNS;
    tr.append(th);
    for (let column = 0; column < COLUMNS; column += step) {
      const td = document.createElement("td");
      const address = view.start + row * COLUMNS + column;
      td.dataset.address = address;
      td.tabIndex = -1;
      tr.append(td);
    }
    body.append(tr);
  }
  $("grid").classList.toggle("pairs", step === 2);
  $("grid").classList.toggle("bits", isBitTable(view.table));
  fillGrid(null);
}

function cellAddressOf(address) {
  const step = isBitTable(view.table) ? 1 : wordsPerValue(view.format);
  return address - ((address - view.start) % step);
}

function cellFor(address) {
  return $("grid-body").querySelector(`td[data-address="${cellAddressOf(address)}"]`);
}

function wordsAt(address) {
  const offset = address - view.start;
  return [view.words[offset] ?? 0, view.words[offset + 1] ?? 0];
}

// Writes the values into the cells; marks those whose words differ from
// before (previous), so that a change shows for a moment.
function fillGrid(previous) {
  const format = shownFormat();
  const step = isBitTable(view.table) ? 1 : wordsPerValue(format);
  for (const td of $("grid-body").querySelectorAll("td")) {
    if (td.querySelector("input")) continue;
    const address = Number(td.dataset.address);
    const offset = address - view.start;
    const words = wordsAt(address);
    td.textContent = formatWords(words, format, view.order);
    td.classList.toggle("zero", words[0] === 0 && (step === 1 || words[1] === 0));
    td.classList.toggle("selected", address === cellAddressOf(view.selected));
    td.setAttribute("aria-label", `Address ${address}: ${td.textContent}`);
    if (previous) {
      let changed = false;
      for (let i = 0; i < step; i++) changed ||= previous[offset + i] !== view.words[offset + i];
      if (changed) {
        td.classList.remove("changed");
        void td.offsetWidth;
        td.classList.add("changed");
      }
    }
  }
  showSelection();
}

// The selected address's value in every format, and with the next word.
function showSelection() {
  const address = view.selected;
  const offset = address - view.start;
  const word = view.words[offset] ?? 0;
  const inspector = $("inspector");
  inspector.replaceChildren();
  const add = (label, value) => {
    const dt = document.createElement("dt");
    dt.textContent = label;
    const dd = document.createElement("dd");
    dd.textContent = value;
    inspector.append(dt, dd);
  };
  add("Address", `${address} (0x${address.toString(16).toUpperCase()})`);
  if (isBitTable(view.table)) {
    add("Value", String(word));
  } else {
    for (const format of ["unsigned", "signed", "hex", "binary"]) {
      add(format, formatWords([word], format, view.order));
    }
    if (address + 1 < ADDRESS_LIMIT && offset + 1 < WINDOW) {
      const pair = [word, view.words[offset + 1] ?? 0];
      for (const format of ["float32", "int32", "uint32"]) {
        add(`${format} (${view.order})`, formatWords(pair, format, view.order));
      }
    }
  }
}

// Fetches the window again; a request while one is under way makes one
// more after it, so that the last change is always shown.
export async function refresh() {
  if (fetching) {
    fetchAgain = true;
    return;
  }
  fetching = true;
  try {
    do {
      fetchAgain = false;
      const { unit, table, start } = view;
      const previous = view.words;
      const words = await readWords(unit, table, start, WINDOW);
      if (unit !== view.unit || table !== view.table || start !== view.start) {
        fetchAgain = true;
        continue;
      }
      view.words = words;
      fillGrid(previous);
    } while (fetchAgain);
    if ($("memory-message").classList.contains("error")) say("");
  } catch (error) {
    say(`Could not read the memory: ${error.message}`, "error");
  } finally {
    fetching = false;
  }
}

// Shows the window that holds address of the given unit and table.
export function jump(unit, table, address) {
  const rebuild = table !== view.table;
  view.unit = unit;
  view.table = table;
  view.selected = address;
  const start = windowStart(address);
  const moved = start !== view.start;
  view.start = start;
  if (moved) view.words = new Array(WINDOW).fill(0);
  syncControls();
  writeUrl();
  if (rebuild || moved) buildGrid();
  else fillGrid(null);
  refresh();
}

// A write by any client: fetches the window again when the write touches it.
// The tables are listed again first: the change may be a table's first
// write, or its erase.
export function changed(change) {
  partsStale = true;
  if (change.unit !== view.unit || change.table !== view.table) return;
  const end = change.address + Math.max(1, change.count);
  if (end > view.start && change.address < view.start + WINDOW) {
    refreshParts().then(refresh);
  }
}

async function write(address, words) {
  try {
    const reply = await post("/api/memory", {
      unit: view.unit, table: view.table, address, words,
    });
    noteWrite(view.unit, view.table);
    say(`Wrote ${reply && reply.written !== undefined ? reply.written : words.length} ` +
      `value${words.length === 1 ? "" : "s"} at ${address}.`, "ok");
    partsStale = true;
    refresh();
    return true;
  } catch (error) {
    say(error instanceof ApiError && error.status === 403
      ? "The server is read-only: nothing was written."
      : `Could not write: ${error.message}`, "error");
    return false;
  }
}

function select(address) {
  view.selected = address;
  $("address").value = address;
  $("block-address").value = address;
  writeUrl();
  fillGrid(null);
}

// Replaces a cell's text with a field that takes the new value in the
// shown format; Enter writes it, Escape or leaving the field gives up.
function edit(td) {
  if (readOnly || td.querySelector("input")) return;
  const address = Number(td.dataset.address);
  const bits = isBitTable(view.table);
  const format = shownFormat();
  const input = document.createElement("input");
  input.type = "text";
  input.value = td.textContent.replace(/\u2009/g, " ");
  input.setAttribute("aria-label", `New value at ${address}`);
  input.spellcheck = false;
  td.textContent = "";
  td.classList.add("editing");
  td.append(input);
  input.focus();
  input.select();
  let done = false;
  const finish = () => {
    done = true;
    td.classList.remove("editing");
    input.remove();
    fillGrid(null);
    td.focus();
  };
  input.addEventListener("keydown", async (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      finish();
    } else if (event.key === "Enter") {
      event.preventDefault();
      let words;
      try {
        words = parseValue(input.value, format, view.order, bits);
      } catch (error) {
        say(error.message, "error");
        input.classList.add("invalid");
        return;
      }
      finish();
      await write(address, words);
    }
    event.stopPropagation();
  });
  input.addEventListener("blur", () => {
    if (!done) finish();
  });
}

function moveFocus(td, key) {
  const step = isBitTable(view.table) ? 1 : wordsPerValue(view.format);
  const delta = { ArrowLeft: -step, ArrowRight: step, ArrowUp: -COLUMNS, ArrowDown: COLUMNS }[key];
  const target = Number(td.dataset.address) + delta;
  if (target < 0 || target >= ADDRESS_LIMIT) return;
  if (target < view.start || target >= view.start + WINDOW) {
    jump(view.unit, view.table, target);
  } else {
    select(target);
  }
  const next = cellFor(target);
  if (next) next.focus();
}

function wireGrid() {
  const body = $("grid-body");
  body.addEventListener("click", (event) => {
    const td = event.target.closest("td");
    if (td && !td.classList.contains("editing")) {
      select(Number(td.dataset.address));
      td.focus();
    }
  });
  body.addEventListener("dblclick", (event) => {
    const td = event.target.closest("td");
    if (td) edit(td);
  });
  body.addEventListener("keydown", (event) => {
    const td = event.target.closest("td");
    if (!td || td.classList.contains("editing")) return;
    if (event.key === "Enter" || event.key === "F2") {
      event.preventDefault();
      edit(td);
    } else if (event.key.startsWith("Arrow")) {
      event.preventDefault();
      moveFocus(td, event.key);
    } else if (event.key === "t") {
      trendSelected();
    }
  });
}

function trendSelected() {
  const bits = isBitTable(view.table);
  onTrend({
    unit: view.unit,
    table: view.table,
    address: cellAddressOf(view.selected),
    format: bits ? "unsigned" : (view.format === "hex" || view.format === "binary" ? "unsigned" : view.format),
    order: view.order,
  });
}

function wireControls() {
  $("view-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const unit = Number($("unit").value);
    if (!Number.isInteger(unit) || unit < 0 || unit > 255) {
      say("The unit is a number from 0 to 255.", "error");
      return;
    }
    let address;
    try {
      address = parseAddress($("address").value);
    } catch (error) {
      say(`Address: ${error.message}`, "error");
      return;
    }
    say("");
    jump(unit, $("table").value, address);
  });
  $("table").addEventListener("change", () => $("view-form").requestSubmit());
  $("unit").addEventListener("change", () => $("view-form").requestSubmit());
  $("format").addEventListener("change", () => {
    view.format = $("format").value;
    syncControls();
    writeUrl();
    buildGrid();
  });
  $("word-order").addEventListener("change", () => {
    view.order = $("word-order").value;
    writeUrl();
    fillGrid(null);
  });
  $("previous-page").addEventListener("click", () =>
    jump(view.unit, view.table, Math.max(0, view.start - WINDOW)));
  $("next-page").addEventListener("click", () =>
    jump(view.unit, view.table, Math.min(ADDRESS_LIMIT - 1, view.start + WINDOW)));
  $("edit-selected").addEventListener("click", () => {
    const td = cellFor(view.selected);
    if (td) edit(td);
  });
  $("trend-selected").addEventListener("click", trendSelected);

  $("block-form").addEventListener("submit", async (event) => {
    event.preventDefault();
    let address;
    let words;
    try {
      address = parseAddress($("block-address").value);
      words = parseValues($("block-values").value, shownFormat(), view.order,
        isBitTable(view.table));
    } catch (error) {
      say(error.message, "error");
      return;
    }
    if (words.length > 2048) {
      say("At most 2048 words at a time.", "error");
      return;
    }
    if (address + words.length > ADDRESS_LIMIT) {
      say("The block runs past the last address.", "error");
      return;
    }
    if (await write(address, words)) jump(view.unit, view.table, address);
  });

  $("erase-table").addEventListener("click", async () => {
    const what = `unit ${view.unit}'s ${tableName(view.table).toLowerCase()}`;
    if (!confirm(`Erase ${what}? Every address of it reads 0 afterwards.`)) return;
    try {
      await remove("/api/memory", { unit: view.unit, table: view.table });
      noteErase(view.unit, view.table);
      say(`Erased ${what}.`, "ok");
      partsStale = true;
      refreshParts();
      refresh();
    } catch (error) {
      say(`Could not erase: ${error.message}`, "error");
    }
  });
}

// The written parts of every table, each a button that jumps to it.
export async function refreshParts() {
  if (!partsStale) return;
  partsStale = false;
  let reply;
  try {
    reply = await get("/api/tables");
  } catch (error) {
    partsStale = true;
    $("parts").textContent = `Could not list the tables: ${error.message}`;
    return;
  }
  const list = $("parts");
  list.replaceChildren();
  const tables = (reply && reply.tables) || [];
  noteTables(tables);
  if (tables.length === 0) {
    const empty = document.createElement("p");
    empty.className = "muted";
    empty.textContent = "Nothing written yet.";
    list.append(empty);
    return;
  }
  tables.sort((a, b) => a.unit - b.unit || TABLES.indexOf(a.table) - TABLES.indexOf(b.table));
  const shownParts = 24;
  for (const entry of tables) {
    const row = document.createElement("div");
    row.className = "part-row";
    const label = document.createElement("span");
    label.className = "part-label";
    label.textContent = `Unit ${entry.unit} · ${tableName(entry.table)}`;
    row.append(label);
    for (const [start, count] of entry.parts.slice(0, shownParts)) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "chip";
      button.textContent = count === 1 ? `${start}` : `${start}–${start + count - 1}`;
      button.title = `${count} address${count === 1 ? "" : "es"} from ${start}`;
      button.addEventListener("click", () => jump(entry.unit, entry.table, start));
      row.append(button);
    }
    if (entry.parts.length > shownParts) {
      const more = document.createElement("span");
      more.className = "muted";
      more.textContent = `and ${entry.parts.length - shownParts} more`;
      row.append(more);
    }
    list.append(row);
  }
}

export function setReadOnly(flag) {
  readOnly = flag;
  for (const id of ["block-address", "block-values", "block-write", "erase-table", "edit-selected"]) {
    $(id).disabled = flag;
  }
  $("grid").classList.toggle("read-only", flag);
}

export function initMemory({ addTrend }) {
  onTrend = addTrend;
  const tableSelect = $("table");
  for (const table of TABLES) tableSelect.add(new Option(tableName(table), table));
  const formatSelect = $("format");
  for (const format of FORMATS) formatSelect.add(new Option(format.label, format.id));
  readUrl();
  syncControls();
  writeUrl();
  wireGrid();
  wireControls();
  $("block-address").value = view.selected;
  buildGrid();
  refresh();
  refreshParts();
}
