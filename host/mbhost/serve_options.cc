/*
 * Turns the arguments of serve into ServeSettings and prints its help, both from the table
 * kServeOptions. ParseServeOptions lets the table's setters store one value each, in the order
 * given. Rules that span several options wait for the Check functions, which run once every
 * argument is stored, so the order of options on the command line does not matter to them.
 * ServeUsage wraps the same rows into the synopsis and the option list.
 */
#include "host/mbhost/serve_options.h"

#include <charconv>
#include <utility>

#include "host/mbhost/option_table.h"
#include "host/port/tcp_socket.h"
#include "host/tcp/address_range.h"
#include "host/tcp/permissions.h"

namespace modbus_server::mbhost {
namespace {

// The most connections --max-connections allows. Each needs a descriptor:
// serve raises its descriptor limit, and warns when the connections would
// not fit in it (see ReportDescriptors).
constexpr uint32_t kMostConnections = 65536;

// Parses value, a number from 0 to 65535, into *word.
bool ParseWord(const std::string& value, uint16_t* word, std::string* error) {
  // The 16-bit type does the range check: from_chars reports 65536 as out of range, and takes
  // neither a minus sign nor a leading space.
  uint16_t number = 0;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, number);
  // The ptr test refuses trailing text: 12x parses as 12 but stops before end. *word is written
  // only after all tests, so a bad value leaves the caller's default alone.
  if (ec != std::errc() || ptr != end || value.empty()) {
    *error = value + ": not a number from 0 to 65535";
    return false;
  }
  *word = number;
  return true;
}

// A TLS file: any name but the empty one.
bool SetFileName(const std::string& value, std::string* file,
                 std::string* error) {
  // The message carries no value, since there is none to show; StoreOption puts the name first,
  // giving "--tls-key needs a file name".
  if (value.empty()) {
    *error = "needs a file name";
    return false;
  }
  *file = value;
  return true;
}

// The setters of the rows below; see Option::set.

// A numeric IPv4 or IPv6 address, or localhost, which is 127.0.0.1 (no
// name is looked up). An IPv4 address seen through IPv6 (::ffff:a.b.c.d)
// is refused: it would be taken as its IPv4 address, so that ::ffff:0:0
// listened on every IPv4 address, while an IPv6 socket, which takes IPv6
// only, could never be reached on it.
bool SetBind(const std::string& value, ServeSettings* settings,
             std::string* error) {
  port::IpAddress address;
  if (!port::ParseIpAddress(value == "localhost" ? "127.0.0.1" : value,
                            &address)) {
    *error = value + ": not an IPv4 or IPv6 address, nor localhost";
    return false;
  }
  const bool mapped = !address.v6 && value.find(':') != std::string::npos;
  if (mapped) {
    *error = value +
             ": an IPv4 address seen through IPv6; to listen on IPv4, give "
             "--bind " +
             port::AddressText(address);
    return false;
  }
  settings->server.bindAddress = address;
  // Records that Modbus TCP was asked for by name. As kAbout says, it is then served beside
  // --serial, --rtu-over-tcp or --udp, which would otherwise replace it.
  settings->tcpNamed = true;
  return true;
}

bool SetPort(const std::string& value, ServeSettings* settings,
             std::string* error) {
  uint16_t port = 0;
  if (!ParseWord(value, &port, error)) return false;
  // Port 0 passes and stands for any free port. Naming a port asks for Modbus TCP just as --bind
  // does.
  settings->port = port;
  settings->tcpNamed = true;
  return true;
}

// [ADDRESS:]PORT, the address numeric, IPv6 in brackets ([::1]:8080), or
// localhost; 127.0.0.1 when none is given.
bool ParseListenAddress(const std::string& value, ListenAddress* listen,
                        std::string* error) {
  std::string address = "127.0.0.1";
  std::string portText = value;
  // The last colon separates the port: [::1]:8080 gives [::1] and 8080, and a bare 8080 keeps the
  // default address. Unbracketed ::1 splits into ":" and "1"; the colon left in the address part
  // then brings the message about brackets.
  const size_t colon = value.rfind(':');
  if (colon != std::string::npos) {
    address = value.substr(0, colon);
    portText = value.substr(colon + 1);
    if (address.size() >= 2 && address.front() == '[' &&
        address.back() == ']') {
      address = address.substr(1, address.size() - 2);
    } else if (address.find(':') != std::string::npos) {
      *error = value + ": an IPv6 address goes in brackets, [::1]:PORT";
      return false;
    }
  }
  if (!port::ParseIpAddress(address == "localhost" ? "127.0.0.1" : address,
                            &listen->address)) {
    *error = value + ": not [ADDRESS:]PORT with a numeric address";
    return false;
  }
  return ParseWord(portText, &listen->port, error);
}

// Parses value as ParseListenAddress does into *listen.
bool SetListenAddress(const std::string& value,
                      std::optional<ListenAddress>* listen,
                      std::string* error) {
  // Parsed into a local first, because an optional that holds a value means the listener is
  // wanted; a bad value must leave it as it was. A repeated option replaces the earlier address.
  ListenAddress parsed;
  if (!ParseListenAddress(value, &parsed, error)) return false;
  *listen = parsed;
  return true;
}

// Accepts addresses beyond loopback too; whether a token is needed is left to CheckConsoleOptions,
// as --console-token may come later in the arguments.
bool SetConsole(const std::string& value, ServeSettings* settings,
                std::string* error) {
  return SetListenAddress(value, &settings->console, error);
}

bool SetRtuOverTcp(const std::string& value, ServeSettings* settings,
                   std::string* error) {
  return SetListenAddress(value, &settings->rtuOverTcp, error);
}

// Likewise leaves the demand for --allow to CheckListenerOptions.
bool SetUdp(const std::string& value, ServeSettings* settings,
            std::string* error) {
  return SetListenAddress(value, &settings->udp, error);
}

bool SetSerial(const std::string& value, ServeSettings* settings,
               std::string* error) {
  // An empty device is how ServeListeners recognises that no serial line is wanted, so it cannot
  // be accepted as a name.
  if (value.empty()) {
    *error = "needs a device: /dev/ttyUSB0, COM3";
    return false;
  }
  settings->serial.device = value;
  return true;
}

bool SetSerialMode(const std::string& value, ServeSettings* settings,
                   std::string* error) {
  if (value != "rtu" && value != "ascii") {
    *error = value + ": not rtu or ascii";
    return false;
  }
  // The mode also decides the default data bits, 7 for ascii and 8 for rtu, which SerialSettingsOf
  // fills in later.
  settings->serial.ascii = value == "ascii";
  return true;
}

bool SetBaud(const std::string& value, ServeSettings* settings,
             std::string* error) {
  uint32_t baud = 0;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, baud);
  // A number too large for 32 bits is caught by ec, before the bounds mean anything.
  if (ec != std::errc() || ptr != end || value.empty() || baud < 50 ||
      baud > 4000000) {
    *error = value + ": not a speed from 50 to 4000000 baud";
    return false;
  }
  settings->serial.baud = baud;
  return true;
}

bool SetParity(const std::string& value, ServeSettings* settings,
               std::string* error) {
  constexpr std::pair<const char*, port::Parity> kParities[] = {
      {"even", port::Parity::kEven},
      {"odd", port::Parity::kOdd},
      {"none", port::Parity::kNone}};
  for (const auto& [name, parity] : kParities) {
    if (value == name) {
      settings->serial.parity = parity;
      return true;
    }
  }
  *error = value + ": not even, odd or none";
  return false;
}

// value, "1" or "2" for stop bits, "7" or "8" for data bits, into *bits.
bool SetBits(const std::string& value, const char* first, const char* second,
             std::optional<int>* bits, std::string* error) {
  // An exact match leaves a single digit, so subtracting '0' from the first character gives the
  // number: "7" becomes 7.
  if (value != first && value != second) {
    *error = value + ": not " + first + " or " + second;
    return false;
  }
  *bits = value[0] - '0';
  return true;
}

// The bits stay unset unless given. SerialSettingsOf picks the default from the final parity, so
// --parity may come before or after this option.
bool SetStopBits(const std::string& value, ServeSettings* settings,
                 std::string* error) {
  return SetBits(value, "1", "2", &settings->serial.stopBits, error);
}

bool SetDataBits(const std::string& value, ServeSettings* settings,
                 std::string* error) {
  return SetBits(value, "7", "8", &settings->serial.dataBits, error);
}

// A flag's row has no value placeholder, so ParseOptions passes "" here; the parameters exist to
// match Option::set.
bool SetRs485(const std::string&, ServeSettings* settings, std::string*) {
  settings->serial.rs485 = true;
  return true;
}

// One set serves both the serial line and RTU over TCP, so the two cannot answer for different
// stations.
bool SetUnits(const std::string& value, ServeSettings* settings,
              std::string* error) {
  return tcp::StationSet::Parse(value, &settings->units, error);
}

bool SetConsoleToken(const std::string& value, ServeSettings* settings,
                     std::string* error) {
  // An empty path means no token to the later code, so accepting one would leave a loopback
  // console open without the token the user asked for.
  if (value.empty()) {
    *error = "needs a file name";
    return false;
  }
  // Just the path is kept; Serve reads the token from the file after it has loaded the module.
  settings->consoleTokenPath = value;
  return true;
}

bool SetUpdateTime(const std::string& value, ServeSettings* settings,
                   std::string* error) {
  // 0 is accepted here, and ServeCommand warns about it.
  return ParseWord(value, &settings->updateTimeWord, error);
}

bool SetPreload(const std::string& value, ServeSettings* settings,
                std::string*) {
  // The file is not opened until Serve replays it. An empty path counts as no preload.
  settings->preloadPath = value;
  return true;
}

bool SetIdleTimeout(const std::string& value, ServeSettings* settings,
                    std::string* error) {
  uint16_t seconds = 0;
  if (!ParseWord(value, &seconds, error)) return false;
  // The largest value, 65535 s, becomes 65535000 ms, which fits an int. 0 stays 0, which the help
  // gives as never.
  settings->server.deadlines.idleTimeoutMs = 1000 * int{seconds};
  return true;
}

bool SetMaxConnections(const std::string& value, ServeSettings* settings,
                       std::string* error) {
  uint32_t count = 0;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, count);
  // The upper bound also makes the cast to int below lossless. The error message follows
  // kMostConnections, but the help row spells out 65536, so the two change together.
  if (ec != std::errc() || ptr != end || value.empty() || count < 1 ||
      count > kMostConnections) {
    *error =
        value + ": not a number from 1 to " + std::to_string(kMostConnections);
    return false;
  }
  settings->server.maxConnections = static_cast<int>(count);
  return true;
}

bool AddAllowed(const std::string& value, ServeSettings* settings,
                std::string* error) {
  tcp::AddressRange range;
  if (!tcp::ParseAddressRange(value, &range, error)) return false;
  // Repeated options add up. With none given the list stays empty, which CheckListenerOptions
  // takes as senders without a limit.
  settings->server.allowed.push_back(range);
  return true;
}

bool SetReadOnly(const std::string&, ServeSettings* settings, std::string*) {
  settings->server.rules.readOnly = true;
  return true;
}

bool SetTlsCertificate(const std::string& value, ServeSettings* settings,
                       std::string* error) {
  // A certificate asks for Modbus TCP by itself, like --bind and --port. The key does not need to,
  // since CheckTlsOptions refuses it without a certificate.
  settings->tcpNamed = true;
  return SetFileName(value, &settings->tls.certificate, error);
}

bool SetTlsKey(const std::string& value, ServeSettings* settings,
               std::string* error) {
  return SetFileName(value, &settings->tls.key, error);
}

bool SetTlsClientCa(const std::string& value, ServeSettings* settings,
                    std::string* error) {
  return SetFileName(value, &settings->tls.clientCa, error);
}

bool AddRole(const std::string& value, ServeSettings* settings,
             std::string* error) {
  std::string name;
  tcp::Permissions permissions;
  if (!tcp::ParseRoleGrant(value, &name, &permissions, error)) return false;
  // emplace keeps the first grant and reports the clash, so ops=read followed by ops=write is an
  // error and not a merge; ops=read,write grants both.
  if (!settings->server.rules.roles.emplace(name, permissions).second) {
    *error = value + ": role " + name + " given twice";
    return false;
  }
  return true;
}

// Serve then gives its log a null stream; the start-up lines and errors go straight to std::cerr
// and still appear.
bool SetQuiet(const std::string&, ServeSettings* settings, std::string*) {
  settings->quiet = true;
  return true;
}

// The options in the order that the help lists them.
constexpr Option<ServeSettings> kServeOptions[] = {
    {"--bind", "ADDRESS",
     "IPv4 or IPv6 address to listen on, or localhost (127.0.0.1, the "
     "default); :: is every IPv6 address, 0.0.0.0 every IPv4 one",
     SetBind},
    {"--port", "N", "TCP port, 0 for any free one (default 1502, with TLS 802)",
     SetPort},
    {"--update-time-ms", "N", "the update-time word, 0 to 65535 (default 1000)",
     SetUpdateTime},
    {"--preload", "FILE", "replay this scenario file before serving",
     SetPreload},
    {"--idle-timeout-s", "N",
     "close a connection that sends no request for N seconds, 0 for never "
     "(default 60)",
     SetIdleTimeout},
    {"--max-connections", "N",
     "open connections, 1 to 65536, each a descriptor of the process's "
     "limit (in the start-up log); at the limit a new client drops the "
     "longest-idle one (default 256)",
     SetMaxConnections},
    {"--allow", "CIDR",
     "serve only clients from this block (10.0.0.0/8, 192.168.1.7, "
     "fd00::/8, ::1); repeatable; any other client is closed at once",
     AddAllowed},
    {"--read-only", nullptr,
     "refuse every write (FC 5, 6, 15, 16, 22, 23) with exception 0x01; "
     "reads work as before",
     SetReadOnly},
    {"--tls-cert", "FILE",
     "serve Modbus/TCP Security: Modbus TCP inside TLS 1.2 or 1.3, no "
     "plaintext; FILE is the server's certificate (PEM), then its chain",
     SetTlsCertificate},
    {"--tls-key", "FILE", "the certificate's private key (PEM, unencrypted)",
     SetTlsKey},
    {"--tls-client-ca", "FILE",
     "every client must present a certificate that chains to a CA "
     "certificate in FILE (PEM), or its handshake fails; without it clients "
     "are not authenticated",
     SetTlsClientCa},
    {"--role", "NAME=PERMISSIONS",
     "what a client whose certificate names role NAME may do: read, write "
     "or read,write; repeatable. With any --role, a client may use only the "
     "functions its role grants, and one without a listed role none; others "
     "get exception 0x01",
     AddRole},
    {"--quiet", nullptr, "no log line per connection or refused request",
     SetQuiet},
    {"--console", "[ADDRESS:]PORT",
     "serve the browser console over HTTP there; the address defaults to "
     "127.0.0.1, an IPv6 one goes in brackets ([::1]:8080), port 0 is any "
     "free one. Beyond loopback it needs --console-token",
     SetConsole},
    {"--console-token", "FILE",
     "the console's every call needs the token on FILE's first line, as "
     "\"Authorization: Bearer TOKEN\" or the cookie of POST /api/login",
     SetConsoleToken},
    {"--serial", "DEVICE",
     "serve a serial line too: /dev/ttyUSB0 or a pseudo-terminal; on "
     "Windows COM3, or \\\\.\\COM12. A line that fails or is unplugged is "
     "opened again every second",
     SetSerial},
    {"--serial-mode", "rtu|ascii", "the line's framing (default rtu)",
     SetSerialMode},
    {"--baud", "N", "the line's speed (default 19200)", SetBaud},
    {"--parity", "even|odd|none", "the line's parity (default even)",
     SetParity},
    {"--stop-bits", "1|2", "stop bits (default 1 with parity, 2 without)",
     SetStopBits},
    {"--data-bits", "7|8", "data bits (default 8 for rtu, 7 for ascii)",
     SetDataBits},
    {"--rs485", nullptr,
     "drive the line only while sending (Linux RS-485 mode), where the "
     "driver has it",
     SetRs485},
    {"--units", "LIST",
     "the station addresses that the serial line and RTU over TCP answer "
     "for, 1 to 247 (1,5-9; default 1); any other address gets silence, "
     "and a broadcast (0) write goes to every one of them, unanswered",
     SetUnits},
    {"--rtu-over-tcp", "[ADDRESS:]PORT",
     "serve RTU frames, with their CRC, over TCP there, with the limits, "
     "deadlines, --allow and --read-only of Modbus TCP; the address "
     "defaults to 127.0.0.1",
     SetRtuOverTcp},
    {"--udp", "[ADDRESS:]PORT",
     "serve Modbus TCP frames in UDP datagrams there, one request a "
     "datagram; the address defaults to 127.0.0.1, and beyond loopback "
     "it needs --allow",
     SetUdp},
};

// The help's columns: the synopsis's lines after the first are indented
// under "serve"; an option's help starts in helpColumn.
constexpr size_t kSynopsisIndent = 20;
// Leaves 71 - 23 = 48 columns for the help paragraphs.
constexpr HelpLayout kHelpLayout = {.helpColumn = 23, .width = 71};

// Printed as it stands, without WrapWords, so line breaks are made by hand and must keep to the
// width in kHelpLayout.
constexpr const char kAbout[] =
    "Serves the module's memory over Modbus TCP until Ctrl-C or SIGTERM\n"
    "(on Windows: Ctrl-C, Ctrl-Break or closing the console), then exits\n"
    "with status 0. With --serial, --rtu-over-tcp or --udp it serves those,\n"
    "and Modbus TCP only when --bind, --port or --tls-cert is given; every\n"
    "listener serves the same memory.\n";

// The times are plain text here, not taken from the deadlines in the settings, so a change to
// those has to be repeated in this text.
constexpr const char kAfterOptions[] =
    "The TLS options go together: --tls-cert with --tls-key,\n"
    "--tls-client-ca only with them, and --role only with --tls-client-ca.\n"
    "A connection that sends no whole request within 2 s of its first byte,\n"
    "or does not finish its TLS handshake within 2 s, is dropped, and so is\n"
    "one that leaves its replies unread for 5 s; TCP keepalive drops a peer\n"
    "that vanished (probes after 10 s, every 5 s, 3 of them).\n";

// The TLS options go together: a certificate and its key, a client CA only
// with them, and roles only for authenticated clients.
bool CheckTlsOptions(const ServeSettings& settings, std::string* error) {
  const tcp::TlsFiles& tls = settings.tls;
  // The two differ exactly when one is given without the other; both or neither passes.
  if (tls.certificate.empty() != tls.key.empty()) {
    *error = "--tls-cert and --tls-key go together";
    return false;
  }
  // Testing the certificate is enough, because the check above has made sure that the key is
  // present or absent with it.
  if (!tls.clientCa.empty() && tls.certificate.empty()) {
    *error = "--tls-client-ca needs --tls-cert and --tls-key";
    return false;
  }
  // Together with the checks above, a role thus implies a client CA, a certificate and a key.
  if (!settings.server.rules.roles.empty() && tls.clientCa.empty()) {
    *error =
        "--role needs --tls-client-ca: a role counts only in a certificate "
        "that the server has verified";
    return false;
  }
  return true;
}

// A console that others than this machine may reach needs a token: it
// reads and writes the module's memory.
bool CheckConsoleOptions(const ServeSettings& settings, std::string* error) {
  if (!settings.consoleTokenPath.empty() && !settings.console) {
    *error = "--console-token needs --console";
    return false;
  }
  if (settings.console && settings.consoleTokenPath.empty() &&
      !settings.console->address.IsLoopback()) {
    *error = "--console " + port::AddressText(settings.console->address) +
             " is reachable beyond this machine: give --console-token FILE";
    return false;
  }
  return true;
}

// The serial options describe the line of --serial; an open UDP listener
// would amplify spoofed traffic unless its senders are limited.
bool CheckListenerOptions(const ServeSettings& settings, std::string* error) {
  const SerialChoice& serial = settings.serial;
  // A default-made SerialChoice gives the values to compare with. An option that repeats its
  // default, such as --parity even, therefore looks as if it was not given; stop and data bits are
  // optionals, so giving them at all counts.
  const SerialChoice unset;
  const bool lineOptions = serial.ascii != unset.ascii ||
                           serial.baud != unset.baud ||
                           serial.parity != unset.parity || serial.stopBits ||
                           serial.dataBits || serial.rs485;
  if (serial.device.empty() && lineOptions) {
    *error = "the serial line's options need --serial DEVICE";
    return false;
  }
  // For scale: a Modbus TCP read of 125 registers is 12 bytes, its reply 259. A UDP sender's
  // address can be forged, so the reply may go to someone who never asked.
  if (settings.udp && !settings.udp->address.IsLoopback() &&
      settings.server.allowed.empty()) {
    *error = "--udp " + port::AddressText(settings.udp->address) +
             " is reachable beyond this machine, and a read's reply is many "
             "times its request: give --allow with the senders' ranges";
    return false;
  }
  return true;
}

}  // namespace

// Stops at the first failure, so *error describes that one. *settings may be partly filled by
// then, and the caller must not go on with it.
bool ParseServeOptions(const std::vector<std::string>& args,
                       ServeSettings* settings, std::string* error) {
  // The type is named because a plain array does not let the compiler deduce Settings through the
  // span parameter.
  return ParseOptions<ServeSettings>(kServeOptions, args, settings, error) &&
         CheckTlsOptions(*settings, error) &&
         CheckConsoleOptions(*settings, error) &&
         CheckListenerOptions(*settings, error);
}


std::string ServeUsage() {
  // Each element is kept whole when lines wrap, so "[--module PATH]" is one element and its
  // placeholder cannot land on the next line.
  std::vector<std::string> synopsis = {"usage:", "mbhost", "[--module PATH]",
                                       "serve"};
  AppendSynopsis<ServeSettings>(kServeOptions, &synopsis);
  std::string usage =
      WrapWords("", synopsis, kSynopsisIndent, kHelpLayout.width) + kAbout +
      OptionsHelp<ServeSettings>(kServeOptions, kHelpLayout) + kAfterOptions;
  // The note must be a string, empty when there is nothing to say, and not null, since its first
  // character is read. It needs no full stop of its own, as one is added below.
  if (*port::ClientOptionsNote() != '\0') {
    usage +=
        std::string("On this system: ") + port::ClientOptionsNote() + ".\n";
  }
  return usage;
}

}  // namespace modbus_server::mbhost
