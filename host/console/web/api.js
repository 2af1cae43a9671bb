// The console's calls to mbhost's HTTP API: JSON over same-origin fetch.
// A call that the server answers with 401 waits until the user has given
// a token that the server takes (POST /api/login sets the session cookie),
// and is then made again.

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

let askToken = null;
let loginUnderway = null;

// handler(problem) shows the token prompt, with the problem of the last
// try if any, and resolves to the token typed.
export function setTokenPrompt(handler) {
  askToken = handler;
}

function login() {
  if (!loginUnderway) {
    loginUnderway = (async () => {
      let problem = "";
      for (;;) {
        const token = await askToken(problem);
        const response = await fetch("/api/login", {
          method: "POST",
          credentials: "same-origin",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ token }),
        });
        if (response.ok) return;
        problem = response.status === 401
          ? "The server did not take that token."
          : `The server answered ${response.status}.`;
      }
    })().finally(() => {
      loginUnderway = null;
    });
  }
  return loginUnderway;
}

async function call(method, path, body) {
  for (;;) {
    const init = { method, credentials: "same-origin", headers: { Accept: "application/json" } };
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const response = await fetch(path, init);
    if (response.status === 401 && askToken) {
      await login();
      continue;
    }
    const text = await response.text();
    let data = null;
    try {
      data = text ? JSON.parse(text) : null;
    } catch {
      data = null;
    }
    if (!response.ok) {
      const message = data && typeof data.error === "string"
        ? data.error
        : `${response.status} ${response.statusText}`.trim();
      throw new ApiError(response.status, message);
    }
    return data;
  }
}

function withQuery(path, query) {
  return query ? `${path}?${new URLSearchParams(query)}` : path;
}

export const get = (path, query) => call("GET", withQuery(path, query));
export const post = (path, body) => call("POST", path, body);
export const remove = (path, query) => call("DELETE", withQuery(path, query));

// The tables that hold words: as the server last listed them, and those
// written since. A table not among them reads 0 without asking the server,
// which would only say so.
const writtenTables = new Set();
let firstListing = null;  // the first listing, under way or done

const tableKey = (unit, table) => `${unit}:${table}`;

export function noteTables(tables) {
  writtenTables.clear();
  for (const entry of tables) writtenTables.add(tableKey(entry.unit, entry.table));
}

export function noteWrite(unit, table) {
  writtenTables.add(tableKey(unit, table));
}

export function noteErase(unit, table) {
  writtenTables.delete(tableKey(unit, table));
}

// Whether the written tables are known: false while the server cannot
// list them (say, before the token is given).
function tablesKnown() {
  firstListing ??= get("/api/tables").then(
    (reply) => { noteTables((reply && reply.tables) || []); return true; },
    () => { firstListing = null; return false; });
  return firstListing;
}

// count words of a table from address; a table never written reads 0.
export async function readWords(unit, table, address, count) {
  if ((await tablesKnown()) && !writtenTables.has(tableKey(unit, table))) {
    return new Array(count).fill(0);
  }
  const reply = await get("/api/memory", { unit, table, address, count });
  if (!reply.written) writtenTables.delete(tableKey(unit, table));
  return reply.words;
}
