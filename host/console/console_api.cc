/*
 * Answers the console's HTTP requests: memory reads, writes and erasures as JSON, traffic and
 * listener counters as JSON or Prometheus text, and the embedded page files. Handle splits the
 * target at the question mark, Route checks host, origin and token and picks a call by path, and
 * common headers are then added to the result, errors included. Memory calls gather checked fields
 * in a Place before they reach the gateway; the reports read the written parts, the traffic record
 * and the listeners' counters. The own origins must be set before a request with a Host header can
 * pass.
 */
#include "host/console/console_api.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "host/console/query_string.h"

namespace modbus_server::console {
namespace {

using nlohmann::json;
using tcp::Table;

constexpr std::string_view kDeviceName = "MODBUS SERVER";

std::string Text(const json& value) {
  // Compact output without line breaks, which the one-line data field of ChangedEvent and
  // TickEvent relies on. The replace handler swaps invalid UTF-8 for a replacement character; the
  // default handler would throw and turn the answer into a 500.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

ApiResponse Json(int status, const json& value) {
  return {status, {{"Content-Type", "application/json"}}, Text(value), false};
}

ApiResponse Error(int status, std::string_view why) {
  return Json(status, {{"error", why}});
}

// A unit, table, address and count, checked.
struct Place {
  // Filled field by field by the checks below, so a value means something only once its check has
  // returned no refusal. EraseMemory leaves the address at 0 and does not use it.
  uint8_t unit = 0;
  Table table = Table::kCoils;
  uint32_t address = 0;
};

// Where a field is wrong: the 400 that names it, or none.
using Refusal = std::optional<ApiResponse>;

Refusal UnitField(std::optional<uint64_t> value, Place* place) {
  // The range is tested on the 64-bit value before the cast, since 256 cast to uint8_t would
  // become unit 0. A missing field and a malformed one get the same 400.
  if (!value || *value > 255) return Error(400, "unit: 0 to 255");
  place->unit = static_cast<uint8_t>(*value);
  return std::nullopt;
}

Refusal TableField(const std::optional<std::string>& name, Place* place) {
  // A missing name takes the same way out as an unknown one: both leave the optional empty.
  const std::optional<Table> table =
      name ? tcp::TableNamed(*name) : std::nullopt;
  if (!table) {
    return Error(400,
                 "table: coils, discrete-inputs, input-registers or "
                 "holding-registers");
  }
  place->table = *table;
  return std::nullopt;
}

// REQUIRES: count is already checked to be at most kReadBlockWords.
Refusal AddressField(std::optional<uint64_t> value, uint64_t count,
                     Place* place) {
  if (!value || *value + count > tcp::kAddressEnd) {
    return Error(400, "address: the last word at most 4294967294");
  }
  place->address = static_cast<uint32_t>(*value);
  return std::nullopt;
}

// Returns none both for an absent field and for text that DecimalNumber does not accept. A caller
// that must tell the two apart, as Requests does, has to look for the field first.
std::optional<uint64_t> QueryNumber(const QueryFields& fields,
                                    std::string_view name) {
  const auto found = fields.find(name);
  if (found == fields.end()) return std::nullopt;
  return DecimalNumber(found->second);
}

std::optional<std::string> QueryText(const QueryFields& fields,
                                     std::string_view name) {
  const auto found = fields.find(name);
  if (found == fields.end()) return std::nullopt;
  return found->second;
}

std::optional<uint64_t> JsonNumber(const json& body, const char* name) {
  const auto found = body.find(name);
  // The JSON type is tested before get, so a negative number, a fraction, 5.0 or the string "5"
  // counts as missing rather than being converted.
  if (found == body.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<uint64_t>();
}

std::optional<std::string> JsonText(const json& body, const char* name) {
  const auto found = body.find(name);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The words of a POST body: 1 to kReadBlockWords numbers, each 0 to 65535,
// or for a table of bits 0 or 1.
Refusal WordsField(const json& body, Table table,
                   std::vector<uint16_t>* words) {
  const auto found = body.find("words");
  // The kind of table sets the upper limit of a word, so the table has to be checked before the
  // words. The 2048 in both messages is written out and must follow kReadBlockWords.
  const bool bits = tcp::IsBitTable(table);
  const char* why = bits ? "words: 1 to 2048 bits, each 0 or 1"
                         : "words: 1 to 2048 numbers, each 0 to 65535";
  if (found == body.end() || !found->is_array() || found->empty() ||
      found->size() > tcp::kReadBlockWords) {
    return Error(400, why);
  }
  for (const json& word : *found) {
    if (!word.is_number_unsigned()) return Error(400, why);
    const uint64_t value = word.get<uint64_t>();
    // Compared before the cast to 16 bits, where 65536 would turn into 0. A refusal partway
    // through leaves the earlier words in the output, so the caller must drop them, as WriteMemory
    // does by returning.
    if (value > (bits ? 1u : 65535u)) return Error(400, why);
    words->push_back(static_cast<uint16_t>(value));
  }
  return std::nullopt;
}

// The view points into the request's own headers and lasts no longer than they do. An absent
// header and an empty one both give an empty view; ForOwnHost and FromOwnOrigin therefore ask with
// contains first. Callers pass names in lower case.
std::string_view HeaderOf(const ApiRequest& request, const std::string& name) {
  const auto found = request.headers.find(name);
  return found == request.headers.end() ? std::string_view()
                                        : std::string_view(found->second);
}

// The value of the cookie named name in a Cookie header; empty when none.
std::string_view CookieValue(std::string_view cookies, std::string_view name) {
  // Each round cuts one cookie off the front, so the loop ends when the text is used up. With the
  // name "ab", the header "abc=1; ab=2" first gives "abc=1", refused because 'c' stands where '='
  // must be, then " ab=2", which loses its space and yields "2".
  while (!cookies.empty()) {
    const size_t end = cookies.find(';');
    std::string_view cookie = cookies.substr(0, end);
    cookies = end == std::string_view::npos ? "" : cookies.substr(end + 1);
    while (!cookie.empty() && cookie.front() == ' ') cookie.remove_prefix(1);
    // The size test comes first because it makes the index in the last test valid.
    if (cookie.size() > name.size() && cookie.starts_with(name) &&
        cookie[name.size()] == '=') {
      return cookie.substr(name.size() + 1);
    }
  }
  return {};
}

// The token as a cookie value: hex, whatever bytes the token holds.
std::string CookieOfToken(std::string_view token) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string cookie;
  // Taken as unsigned char so that bytes from 0x80 up do not give a negative index. The letter
  // 'a', 0x61, becomes "61"; a ';' or a space in the token thus cannot break the cookie's syntax.
  for (const unsigned char c : token) {
    cookie += kHex[c >> 4];
    cookie += kHex[c & 15];
  }
  return cookie;
}

json CountsByCode(const tcp::CodeCounts& counts) {
  // Starts as an object so that no counts give {} and not null. The codes become strings because
  // JSON keys have to be.
  json object = json::object();
  for (const auto& [code, count] : counts) object[std::to_string(code)] = count;
  return object;
}

// Runs on error answers too. The first header limits pages to content from the console's own
// origin, and nosniff holds browsers to the declared type; no-store keeps memory contents and
// counters, which change, out of caches.
void AddSafetyHeaders(std::string_view path, ApiResponse* response) {
  response->headers.emplace_back("Content-Security-Policy",
                                 "default-src 'self'");
  response->headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (path.starts_with("/api/") || path == "/metrics") {
    response->headers.emplace_back("Cache-Control", "no-store");
  }
}

// A listener's counters by name, as the console's JSON and /metrics name
// them.
std::vector<std::pair<const char*, uint64_t>> CountersOf(
    const tcp::ListenerCounters& counters) {
  // Both reports walk this list, so an entry added here appears in both, and a renamed one changes
  // a JSON key and a metric label. Metrics writes these names without escaping, so they must hold
  // no quote, backslash or line break.
  return {{"served", counters.served},
          {"checksumErrors", counters.checksumErrors},
          {"brokenFrames", counters.brokenFrames},
          {"otherAddresses", counters.otherAddresses},
          {"broadcasts", counters.broadcasts},
          {"overruns", counters.overruns},
          {"refused", counters.refused}};
}

std::string ListenerName(const tcp::ListenerInfo& info) {
  return info.kind + " " + info.where;
}

// text as the value of a label in Prometheus's text format.
std::string LabelValue(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    // The backslash goes in ahead of the character it escapes, so a"b becomes a\"b. A line break
    // is replaced by a backslash and an n, as a real one would end the sample's line.
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return escaped;
}

}  // namespace

bool SameSecret(std::string_view a, std::string_view b) {
  // Starting from the XOR of the sizes makes strings of different length differ even where the
  // padding below would match: "ab" against "ab" plus a zero byte starts at 2 ^ 3 = 1.
  size_t difference = a.size() ^ b.size();
  const size_t longest = std::max(a.size(), b.size());
  // Runs to the longer length and gathers differences without leaving early, so the number of
  // rounds does not tell where the first wrong byte is. The shorter string is read as zeros past
  // its end.
  for (size_t i = 0; i < longest; ++i) {
    const unsigned char x = i < a.size() ? a[i] : 0;
    const unsigned char y = i < b.size() ? b[i] : 0;
    difference |= static_cast<size_t>(x ^ y);
  }
  return difference == 0;
}

ConsoleApi::ConsoleApi(tcp::ModuleGateway& gateway, tcp::WrittenParts& written,
                       tcp::TrafficRecord& traffic, ApiSetup setup)
    : gateway_(gateway),
      written_(written),
      traffic_(traffic),
      setup_(std::move(setup)) {}

void ConsoleApi::SetOwnOrigins(std::vector<std::string> origins) {
  setup_.ownOrigins = std::move(origins);
}

ApiResponse ConsoleApi::Handle(const ApiRequest& request) {
  const size_t question = request.target.find('?');
  const std::string_view target = request.target;
  // Without a question mark the position is npos and substr takes the whole target. Path and query
  // are views into the request, which outlives the call.
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? "" : target.substr(question + 1);
  ApiResponse response;
  try {
    // An exception from any call, such as a failed allocation or a JSON error, ends here as a
    // plain 500, without its text, rather than reaching the caller.
    response = Route(request, path, query);
  } catch (const std::exception&) {
    response = Error(500, "internal error");
  }
  AddSafetyHeaders(path, &response);
  return response;
}

ApiResponse ConsoleApi::Route(const ApiRequest& request, std::string_view path,
                              std::string_view query) {
  const std::string& method = request.method;
  // The order of the checks matters. Host comes first and covers the page files too; those then
  // need no token, so that a browser can load the page from which it logs in.
  if (!ForOwnHost(request)) return Error(421, "host: not this console");
  const bool api = path.starts_with("/api/") || path == "/metrics";
  if (!api) {
    if (method != "GET" && method != "HEAD") return Error(405, "method");
    return StaticFile(path);
  }
  // Tested before any call parses the body.
  if (request.body.size() > kMostBodyBytes) return Error(413, "body too large");
  const bool changes = method == "POST" || method == "DELETE";
  if (changes && !FromOwnOrigin(request)) return Error(403, "origin");
  // Login stands before the token check because its caller has no cookie yet, but after the origin
  // check, which holds for it as for other POSTs. Another method on this path falls through and
  // ends as 405 or 404.
  if (path == "/api/login" && method == "POST") return Login(request);
  if (!Authorized(request)) return Error(401, "token needed");
  if (path == "/api/memory") {
    if (method == "GET") return ReadMemory(query);
    if (method == "POST") return WriteMemory(request);
    if (method == "DELETE") return EraseMemory(query);
    return Error(405, "method");
  }
  if (method != "GET") return Error(405, "method");
  if (path == "/api/status") return Status();
  if (path == "/api/tables") return Tables();
  if (path == "/api/connections") return Connections();
  if (path == "/api/requests") return Requests(query);
  if (path == "/api/traffic") return Traffic();
  if (path == "/metrics") return Metrics();
  if (path == "/api/events") {
    // The one answer whose last field is true, with an empty body: the events themselves are the
    // text that ChangedEvent and TickEvent build.
    return {200, {{"Content-Type", "text/event-stream"}}, "", true};
  }
  return Error(404, "no such call");
}

bool ConsoleApi::Authorized(const ApiRequest& request) const {
  // An empty token in the setup means that no token is asked for.
  if (setup_.token.empty()) return true;
  const std::string_view authorization = HeaderOf(request, "authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // A Bearer header decides alone: when its token is wrong, a right cookie does not help.
  if (authorization.starts_with(kBearer)) {
    return SameSecret(authorization.substr(kBearer.size()), setup_.token);
  }
  // The cookie is compared in the hex form that Login sets. The token is not empty here, so its
  // hex form is not either, and a request without the cookie, read as an empty value, fails.
  return SameSecret(CookieValue(HeaderOf(request, "cookie"), kTokenCookie),
                    CookieOfToken(setup_.token));
}

bool ConsoleApi::ForOwnHost(const ApiRequest& request) const {
  if (!request.headers.contains("host")) return true;
  const std::string_view host = HeaderOf(request, "host");
  constexpr std::string_view kScheme = "http://";
  // A page from a foreign name that resolves to this machine still sends that name as Host, and so
  // gets 421. The scheme is cut off because Host lacks it; an entry shorter than the scheme would
  // make substr throw. The port, when given, must match as well.
  for (const std::string& own : setup_.ownOrigins) {
    if (std::string_view(own).substr(kScheme.size()) == host) return true;
  }
  return false;
}

bool ConsoleApi::FromOwnOrigin(const ApiRequest& request) const {
  // Browsers name the page's origin on POST and DELETE, while command-line tools commonly send
  // none, so an absent header passes and a foreign one does not.
  if (!request.headers.contains("origin")) return true;
  const std::string_view origin = HeaderOf(request, "origin");
  for (const std::string& own : setup_.ownOrigins) {
    if (origin == own) return true;
  }
  return false;
}

ApiResponse ConsoleApi::Login(const ApiRequest& request) {
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object,
  // and so ends in the 400 below instead of a 500.
  const json body = json::parse(request.body, nullptr, false);
  const std::optional<std::string> token =
      body.is_object() ? JsonText(body, "token") : std::nullopt;
  if (!token) return Error(400, "token: a string");
  if (!SameSecret(*token, setup_.token)) return Error(401, "wrong token");
  ApiResponse response = Json(200, {{"ok", true}});
  // HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps browsers from sending
  // it with requests that other sites start. No lifetime is given, so it lasts for the browser
  // session.
  response.headers.emplace_back("Set-Cookie",
                                std::string(kTokenCookie) + "=" +
                                    CookieOfToken(setup_.token) +
                                    "; HttpOnly; SameSite=Strict; Path=/");
  return response;
}

ApiResponse ConsoleApi::Status() const {
  return Json(200, {{"readOnly", setup_.readOnly},
                    {"device", kDeviceName},
                    {"version", setup_.version},
                    {"modbus", setup_.modbus}});
}

ApiResponse ConsoleApi::ReadMemory(std::string_view query) {
  const std::optional<QueryFields> fields = ParseQuery(query);
  if (!fields) return Error(400, "query: malformed");
  Place place;
  const std::optional<uint64_t> count = QueryNumber(*fields, "count");
  // The count is checked first since AddressField requires it, and it also bounds the buffer and
  // fits the 16-bit cast below.
  if (!count || *count < 1 || *count > tcp::kReadBlockWords) {
    return Error(400, "count: 1 to 2048");
  }
  if (Refusal r = UnitField(QueryNumber(*fields, "unit"), &place)) return *r;
  if (Refusal r = TableField(QueryText(*fields, "table"), &place)) return *r;
  if (Refusal r = AddressField(QueryNumber(*fields, "address"), *count, &place))
    return *r;
  std::vector<uint16_t> words(*count);
  const tcp::ReadResult result =
      gateway_.Read(place.unit, tcp::FunctionOfTable(place.table),
                    place.address, static_cast<uint16_t>(*count), words);
  // 502 and not 400 or 500: the request was good, but the module behind the console answered it
  // wrongly.
  if (result == tcp::ReadResult::kWrongCount) {
    return Error(502, "the module answered the read with a wrong count");
  }
  // A table with no memory, never written or erased, reads 0 as it does
  // for a host; no error, since a page may ask just as a table is erased.
  return Json(200, {{"unit", place.unit},
                    {"table", tcp::TableName(place.table)},
                    {"address", place.address},
                    {"written", result == tcp::ReadResult::kWords},
                    {"words", words}});
}

ApiResponse ConsoleApi::WriteMemory(const ApiRequest& request) {
  // Refused before the body is parsed, so a read-only console answers 403 whatever the body holds.
  if (setup_.readOnly) return Error(403, "read-only");
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) return Error(400, "body: a JSON object");
  Place place;
  if (Refusal r = UnitField(JsonNumber(body, "unit"), &place)) return *r;
  if (Refusal r = TableField(JsonText(body, "table"), &place)) return *r;
  std::vector<uint16_t> words;
  // Words come after the table, which sets their limit, and before the address, whose check needs
  // their number.
  if (Refusal r = WordsField(body, place.table, &words)) return *r;
  if (Refusal r =
          AddressField(JsonNumber(body, "address"), words.size(), &place)) {
    return *r;
  }
  gateway_.Write(place.unit, tcp::FunctionOfTable(place.table), place.address,
                 static_cast<uint16_t>(words.size()), words.data());
  return Json(200, {{"written", words.size()}});
}

ApiResponse ConsoleApi::EraseMemory(std::string_view query) {
  if (setup_.readOnly) return Error(403, "read-only");
  const std::optional<QueryFields> fields = ParseQuery(query);
  if (!fields) return Error(400, "query: malformed");
  Place place;
  if (Refusal r = UnitField(QueryNumber(*fields, "unit"), &place)) return *r;
  if (Refusal r = TableField(QueryText(*fields, "table"), &place)) return *r;
  // Erases the unit's whole table; an address or count in the query is not looked at.
  gateway_.Erase(place.unit, tcp::FunctionOfTable(place.table));
  return Json(200, {{"erased", true}});
}

ApiResponse ConsoleApi::Tables() const {
  json tables = json::array();
  for (const tcp::TableRanges& table : written_.Tables()) {
    json parts = json::array();
    for (const tcp::WordRange& range : table.ranges) {
      // A pair whose first element is a number becomes an array, so 5 words from address 100 read
      // [100,5]. The braces below, whose pairs each start with a string, make an object instead.
      parts.push_back({range.start, range.count});
    }
    tables.push_back({{"unit", table.unit},
                      {"table", tcp::TableName(table.table)},
                      {"parts", parts}});
  }
  return Json(200, {{"tables", tables}});
}

ApiResponse ConsoleApi::Connections() const {
  json connections = json::array();
  for (const tcp::OpenConnection& open : traffic_.Connections()) {
    connections.push_back(
        {{"peer", open.peer},
         {"tls", open.role ? json(*open.role) : json(nullptr)},
         {"requests", open.requests},
         {"lastActivityMs", open.lastActivityMs}});
  }
  json listeners = json::array();
  for (const tcp::ListenerInfo& info : setup_.listeners) {
    json counters = json::object();
    // The counters are read through a pointer with no null test, so each listener in the setup
    // needs counters that live as long as this object serves requests.
    for (const auto& [name, count] : CountersOf(*info.counters)) {
      counters[name] = count;
    }
    listeners.push_back({{"kind", info.kind},
                         {"where", info.where},
                         {"settings", info.settings},
                         {"counters", counters}});
  }
  return Json(200, {{"connections", connections}, {"listeners", listeners}});
}

ApiResponse ConsoleApi::Requests(std::string_view query) const {
  const std::optional<QueryFields> fields = ParseQuery(query);
  if (!fields) return Error(400, "query: malformed");
  uint64_t after = 0;
  // Asked first so that an absent field means from the start, 0, while one that is present but not
  // a number is refused.
  if (fields->contains("after")) {
    const std::optional<uint64_t> seq = QueryNumber(*fields, "after");
    if (!seq) return Error(400, "after: a sequence number");
    after = *seq;
  }
  json requests = json::array();
  for (const tcp::RecentRequest& recent : traffic_.RequestsAfter(after)) {
    const tcp::ServedRequest& r = recent.request;
    requests.push_back({{"seq", recent.seq},
                        {"timeMs", recent.timeMs},
                        {"peer", r.peer},
                        {"unit", r.unit},
                        {"function", r.function},
                        {"address", r.address},
                        {"count", r.count},
                        {"exception", r.exception},
                        {"micros", r.micros}});
  }
  return Json(200, {{"requests", requests}});
}

ApiResponse ConsoleApi::Traffic() const {
  json seconds = json::array();
  for (const tcp::SecondCounts& second : traffic_.Seconds()) {
    seconds.push_back({{"timeMs", second.timeMs},
                       {"requests", CountsByCode(second.requests)},
                       {"exceptions", CountsByCode(second.exceptions)}});
  }
  return Json(200, {{"seconds", seconds}});
}

ApiResponse ConsoleApi::Metrics() const {
  // Prometheus's text format: a TYPE line ahead of the metric's samples, each sample on a line of
  // its own, the last one ended too. A metric without samples still gets its TYPE line.
  std::string text = "# TYPE mbhost_requests_total counter\n";
  for (const auto& [code, count] : traffic_.RequestTotals()) {
    text += "mbhost_requests_total{function=\"" + std::to_string(code) +
            "\"} " + std::to_string(count) + "\n";
  }
  text += "# TYPE mbhost_exceptions_total counter\n";
  for (const auto& [code, count] : traffic_.ExceptionTotals()) {
    text += "mbhost_exceptions_total{code=\"" + std::to_string(code) + "\"} " +
            std::to_string(count) + "\n";
  }
  text += "# TYPE mbhost_connections gauge\nmbhost_connections " +
          std::to_string(traffic_.Connections().size()) + "\n";
  text += "# TYPE mbhost_listener_frames_total counter\n";
  for (const tcp::ListenerInfo& info : setup_.listeners) {
    for (const auto& [name, count] : CountersOf(*info.counters)) {
      // One metric with two labels, so that sums over listeners or outcomes are simple queries.
      // The listener's name comes from the setup and is escaped.
      text += "mbhost_listener_frames_total{listener=\"" +
              LabelValue(ListenerName(info)) + "\",outcome=\"" + name + "\"} " +
              std::to_string(count) + "\n";
    }
  }
  return {200, {{"Content-Type", "text/plain; version=0.0.4"}}, text, false};
}

ApiResponse ConsoleApi::StaticFile(std::string_view path) const {
  // The path has to equal an embedded file's exactly; no file system is consulted, so a path with
  // ".." just finds no match. HEAD gets the same response as GET here.
  const std::string_view wanted = path == "/" ? "/index.html" : path;
  for (const EmbeddedFile& file : setup_.files) {
    if (file.path == wanted) {
      return {200,
              {{"Content-Type", std::string(file.contentType)}},
              std::string(file.bytes),
              false};
    }
  }
  return {404, {{"Content-Type", "text/plain"}}, "not found\n", false};
}

std::string ConsoleApi::ChangedEvent(uint8_t unit, tcp::Table table,
                                     const tcp::WordRange& range) {
  // A server-sent event: its name, one data line and the blank line that ends it, without which a
  // browser would not deliver it. JSON escapes line breaks within strings, so the data stays on
  // one line.
  return "event: changed\ndata: " +
         Text({{"unit", unit},
               {"table", tcp::TableName(table)},
               {"address", range.start},
               {"count", range.count}}) +
         "\n\n";
}

std::string ConsoleApi::TickEvent(int64_t timeMs) {
  return "event: tick\ndata: " + Text({{"timeMs", timeMs}}) + "\n\n";
}

}  // namespace modbus_server::console
