// Load on Modbus TCP servers from 1 to 10,000 connections on loopback, one
// request outstanding on each as masters poll, beside the floor (a thread
// per connection sending fixed replies: floor_server.h). For each number
// of connections, each server is measured afresh: throughput, latency
// percentiles, errors, how many connections were served in the measured
// window, the server's CPU time per request and its resident memory per
// idle connection, and the ratios to the floor.
//
// The servers of --target inproc are built in: the front end of mbhost
// serve over the module, the floor and libmodbus's own server, each run
// in a child process of its own. --target HOST:PORT measures a server
// that runs already (mbhost serve, a peer's), with the floor beside it;
// --pid gives its process, for CPU time and memory.

#include <arpa/inet.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/tcp/floor_server.h"
#include "bench/tcp/front_end_server.h"
#include "bench/tcp/libmodbus_server.h"
#include "bench/tcp/load_generator.h"
#include "bench/tcp/mbap_frames.h"
#include "bench/tcp/process_usage.h"
#include "bench/tcp/server_process.h"

namespace modbus_server::bench {
namespace {

using std::chrono::duration;

constexpr const char kUsage[] =
    "usage: tcp_load [--target inproc|HOST:PORT] [--pid PID] [--name NAME]\n"
    "                [--servers front-end,floor,libmodbus] [--no-floor]\n"
    "                [--connections N[,N...]] [--seconds S] [--warmup S]\n"
    "                [--registers 1-123] [--workload read|write-read]\n"
    "                [--client-threads T] [--client-cpus LIST]\n"
    "                [--server-cpus LIST] [--max-connections N]\n"
    "                [--rounds R] [--module PATH] [--json]\n";

// The first three run in a child process that ServeOf sets up; kExternal comes only from
// ParseTarget and is measured where it already runs.
enum class Kind { kFrontEnd, kFloor, kLibmodbus, kExternal };

// Filled by ParseOptions; Main then settles clientThreads once, before the first measurement, and
// everything after that only reads it.
struct Options {
  // Order matters: it is the order of measurement within a round and of the printed rows. The list
  // is never empty once parsing has succeeded.
  std::vector<Kind> servers = {Kind::kFrontEnd, Kind::kFloor, Kind::kLibmodbus};
  sockaddr_in external{};
  std::string externalName;
  pid_t pid = 0;
  // Looked at only for an external target, where it adds the floor to the servers.
  bool floor = true;
  std::vector<int> connections = {100};
  double seconds = 5;
  double warmup = 1;
  int registers = 10;
  Workload workload = Workload::kRead;
  int clientThreads = 0;  // 0: one a core of the load's
  std::vector<int> clientCpus;
  std::vector<int> serverCpus;
  int maxConnections = 0;  // 0: the connections, at least 256
  int rounds = 1;
  std::string modulePath = MODBUS_SERVER_MODULE_PATH;
  bool json = false;
};

// One server's figures at one number of connections. When skipped is set, load keeps its zero
// defaults and only the name and the reason are printed; an empty optional elsewhere means the
// process could not be sampled or there was nothing to divide by.
struct Row {
  std::string server;
  std::optional<std::string> skipped;  // why it was not measured
  LoadResult load;
  double setupSeconds = 0;
  std::optional<double> cpuMicrosPerRequest;
  std::optional<double> rssKbPerConnection;
  std::optional<long> rssKbIdle;  // with every connection open and idle
};

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kFrontEnd: return "front end";
    case Kind::kFloor: return "floor";
    case Kind::kLibmodbus: return "libmodbus";
    case Kind::kExternal: return "external";
  }
  return "";
}

double Percentile(const std::vector<uint32_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  const size_t at =
      std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()));
  return sorted[at] / 1000.0;
}

// A skipped row has a window of 0 seconds and so rates 0, which also gives it a place when
// MeasureRounds orders the rounds.
double RequestsPerSecond(const Row& row) {
  return row.load.seconds > 0 ? row.load.replies / row.load.seconds : 0;
}

void SleepFor(double seconds) {
  std::this_thread::sleep_for(duration<double>(seconds));
}

// Runs the load of plan on the server at pid (0: none to sample).
Row Measure(const std::string& name, const LoadPlan& plan, pid_t pid,
            const Options& options) {
  Row row;
  row.server = name;
  ProcessUsage none, idle, begin, end;
  // Sampled before the generator exists, because its constructor starts opening connections at
  // once. From here on sampled is sticky: one failed reading drops the CPU and memory figures but
  // leaves the load's own.
  bool sampled = pid != 0 && SampleProcess(pid, &none);
  const auto setupStart = std::chrono::steady_clock::now();
  LoadGenerator load(plan);
  const int connected = load.Connect();
  row.setupSeconds =
      duration<double>(std::chrono::steady_clock::now() - setupStart).count();
  SleepFor(0.2);  // for the server to settle with its idle connections
  // Each connection has had its first answer and Start has not been called, so this reading shows
  // memory with the connections open and no requests in flight.
  sampled = sampled && SampleProcess(pid, &idle);
  load.Start();
  SleepFor(options.warmup);
  // The warm-up's CPU time falls before this reading and stays out of the difference taken below.
  sampled = sampled && SampleProcess(pid, &begin);
  load.BeginWindow();
  SleepFor(options.seconds);
  load.EndWindow();
  // Read before Finish, so that the closing of the connections is not charged to the requests.
  sampled = sampled && SampleProcess(pid, &end);
  row.load = load.Finish();
  // Spreads the CPU time over the right replies of the window: 2.5 s over 500,000 replies is 5
  // microseconds each.
  if (sampled && row.load.replies > 0) {
    row.cpuMicrosPerRequest =
        (end.cpuSeconds - begin.cpuSeconds) * 1e6 / row.load.replies;
  }
  // Divides by the connections that opened, not those asked for: growth from 2,000 KB to 12,000 KB
  // over 100 of them is 100 KB each.
  if (sampled && connected > 0) {
    row.rssKbPerConnection =
        static_cast<double>(idle.residentKb - none.residentKb) / connected;
    row.rssKbIdle = idle.residentKb;
  }
  return row;
}

// Builds the function that ServerProcess runs in the child. It holds options by reference, so
// options must outlive the call that forks; the kind and the limit are copied. Only the front end
// uses the limit.
ServerProcess::Serve ServeOf(Kind kind, int connections,
                             const Options& options) {
  const int maxConnections = options.maxConnections > 0
                                 ? options.maxConnections
                                 : std::max(connections, 256);
  return [kind, maxConnections, &options](const auto& listening) {
    if (kind == Kind::kFrontEnd) {
      ServeFrontEnd(options.modulePath, maxConnections, listening);
      return;
    }
    uint16_t port = 0;
    const int fd = ListenOnLoopback(&port);
    if (fd < 0) return;
    // The socket is already listening, so clients that connect before the serving loop starts wait
    // in its backlog.
    listening(port);
    // This relies on ServeFloor serving until the process ends: if it returned, control would go
    // on into libmodbus's loop.
    if (kind == Kind::kFloor) ServeFloor(fd);
    ServeLibmodbus(fd);
  };
}

// The thread count must already be settled by Main. LoadGenerator lowers it to the number of
// connections when there are fewer of those.
LoadPlan PlanFor(const sockaddr_in& server, int connections,
                 const Options& options) {
  LoadPlan plan;
  plan.server = server;
  plan.connections = connections;
  plan.threads = options.clientThreads;
  plan.registers = options.registers;
  plan.workload = options.workload;
  return plan;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Runs one server through one round. A built-in server gets a new child each time, so no state
// carries over between rounds. The child lives until this function returns, after Measure has
// joined the load's threads; that keeps the next fork free of other threads, as ServerProcess
// requires.
Row MeasureKind(Kind kind, int connections, const Options& options) {
  if (kind == Kind::kExternal) {
    return Measure(options.externalName,
                   PlanFor(options.external, connections, options), options.pid,
                   options);
  }
  Row row;
  row.server = KindName(kind);
  // Checked before forking, because clients beyond the limit would be closed as they arrive and
  // would show up as errors. With an FD_SETSIZE of 1,024 the limit is 1,008.
  if (kind == Kind::kLibmodbus && connections > kLibmodbusMostConnections) {
    row.skipped = "its select loop serves at most " +
                  std::to_string(kLibmodbusMostConnections) + " connections";
    return row;
  }
  std::string error;
  ServerProcess server(ServeOf(kind, connections, options), options.serverCpus,
                       &error);
  // The reason becomes part of the row, so the remaining servers are still measured.
  if (server.pid() == 0) {
    row.skipped = error;
    return row;
  }
  return Measure(row.server,
                 PlanFor(Loopback(server.port()), connections, options),
                 server.pid(), options);
}

// A skipped row passes, since its counts are all zero.
bool Faultless(const Row& row) {
  return row.load.errors == 0 && row.load.connected == row.load.connections;
}

// Each server's median round by throughput, the rounds taken in turn, so
// that a machine whose speed drifts moves every server alike. Clears
// *faultless when any round had an error or a connection that did not open.
std::vector<Row> MeasureRounds(int connections, const Options& options,
                               bool* faultless) {
  std::vector<std::vector<Row>> rounds(options.servers.size());
  for (int round = 0; round < options.rounds; ++round) {
    for (size_t s = 0; s < options.servers.size(); ++s) {
      Row row = MeasureKind(options.servers[s], connections, options);
      *faultless = *faultless && Faultless(row);
      // The row is judged before this move, which leaves it without its contents.
      rounds[s].push_back(std::move(row));
    }
  }
  std::vector<Row> medians;
  for (std::vector<Row>& measured : rounds) {
    // Three rounds give index 1, the true median; four give index 2, the upper of the middle two.
    const auto middle = measured.begin() + measured.size() / 2;
    // Whole rows are ordered by throughput, so the latency, CPU and memory printed later come from
    // the same round as the median rate and are not medians of their own.
    std::ranges::nth_element(measured, middle, {}, RequestsPerSecond);
    medians.push_back(std::move(*middle));
  }
  return medians;
}

// The format must take exactly one double. Text beyond 31 characters is cut off.
std::string Figure(const std::optional<double>& value, const char* format) {
  if (!value) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, *value);
  return text;
}

// No value when the floor had no replies or used no measurable CPU time, which avoids a division
// by zero.
std::optional<double> Ratio(double value, double floor) {
  if (floor <= 0) return std::nullopt;
  return value / floor;
}

// A null floor leaves both ratio columns as dashes; otherwise the floor's own row shows 1.00 when
// it has replies. Above 1, the throughput ratio means faster than the floor, while the CPU ratio
// means more CPU time per request.
void PrintTable(int connections, const std::vector<Row>& rows, const Row* floor,
                const Options& options) {
  std::printf(
      "\n%d connections, %d registers a request, %s; %.1f s measured after "
      "%.1f s of warm-up\n",
      connections, options.registers,
      options.workload == Workload::kRead ? "reads" : "writes and reads",
      options.seconds, options.warmup);
  std::printf("  %-14s %9s %8s %8s %8s %6s %13s %7s %8s %8s %7s %7s\n",
              "server", "req/s", "p50 us", "p99 us", "max us", "errors",
              "served", "setup s", "CPU us", "KB/conn", "x floor", "CPU x");
  for (const Row& row : rows) {
    if (row.skipped) {
      std::printf("  %-14s skipped: %s\n", row.server.c_str(),
                  row.skipped->c_str());
      continue;
    }
    const LoadResult& r = row.load;
    const std::string served =
        std::to_string(r.served) + "/" + std::to_string(r.connections);
    std::optional<double> throughputRatio, cpuRatio;
    if (floor != nullptr) {
      throughputRatio =
          Ratio(RequestsPerSecond(row), RequestsPerSecond(*floor));
      // Needs both figures: an external server without --pid has none, even when the floor beside
      // it does.
      if (row.cpuMicrosPerRequest && floor->cpuMicrosPerRequest) {
        cpuRatio = Ratio(*row.cpuMicrosPerRequest, *floor->cpuMicrosPerRequest);
      }
    }
    std::printf(
        "  %-14s %9.0f %8.1f %8.1f %8.1f %6llu %13s %7.2f %8s %8s "
        "%7s %7s\n",
        row.server.c_str(), RequestsPerSecond(row),
        Percentile(r.latencyNanos, 0.50), Percentile(r.latencyNanos, 0.99),
        Percentile(r.latencyNanos, 1.0),
        static_cast<unsigned long long>(r.errors), served.c_str(),
        row.setupSeconds, Figure(row.cpuMicrosPerRequest, "%.2f").c_str(),
        Figure(row.rssKbPerConnection, "%.1f").c_str(),
        Figure(throughputRatio, "%.2f").c_str(),
        Figure(cpuRatio, "%.2f").c_str());
  }
}

// Figure's dash is not valid JSON, so a missing value becomes null here. Four significant digits
// are kept: 12.3456 prints as 12.35.
std::string JsonNumber(const std::optional<double>& value) {
  return value ? Figure(value, "%.4g") : "null";
}

// Writes one object a line for each server, so that the output can be read line by line. A skipped
// server still gets its line, with the reason in place of figures.
void PrintJson(int connections, const std::vector<Row>& rows,
               const Options& options) {
  for (const Row& row : rows) {
    std::printf("{\"server\": \"%s\", \"connections\": %d", row.server.c_str(),
                connections);
    if (row.skipped) {
      std::printf(", \"skipped\": \"%s\"}\n", row.skipped->c_str());
      continue;
    }
    const LoadResult& r = row.load;
    std::printf(
        ", \"registers\": %d, \"connected\": %d, \"served\": %d, "
        "\"replies\": %llu, \"errors\": %llu, \"seconds\": %.3f, "
        "\"requests_per_second\": %.1f, \"p50_us\": %.1f, \"p99_us\": %.1f, "
        "\"max_us\": %.1f, \"setup_seconds\": %.3f, "
        "\"cpu_us_per_request\": %s, \"rss_kb_per_connection\": %s, "
        "\"rss_kb_idle\": %s}\n",
        options.registers, r.connected, r.served,
        static_cast<unsigned long long>(r.replies),
        static_cast<unsigned long long>(r.errors), r.seconds,
        RequestsPerSecond(row), Percentile(r.latencyNanos, 0.50),
        Percentile(r.latencyNanos, 0.99), Percentile(r.latencyNanos, 1.0),
        row.setupSeconds, JsonNumber(row.cpuMicrosPerRequest).c_str(),
        JsonNumber(row.rssKbPerConnection).c_str(),
        row.rssKbIdle ? std::to_string(*row.rssKbIdle).c_str() : "null");
  }
  // Hands over these lines before the next number of connections is measured, which may take long,
  // and leaves nothing buffered for the next child to copy.
  std::fflush(stdout);
}

// "2-5,8" into {2, 3, 4, 5, 8}; false when it is not such a list.
bool ParseList(const std::string& text, std::vector<int>* numbers) {
  numbers->clear();
  std::istringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    int first = 0, last = 0;
    char dash = 0;
    std::istringstream range(item);
    // An empty item, as in "1,,2", fails here, and so does a negative number.
    if (!(range >> first) || first < 0) return false;
    last = first;
    // An item that ends after its first number is a range of one. Otherwise a dash and a last
    // number no smaller than the first must follow, so "7x" and "5-2" are refused.
    if (range >> dash && (dash != '-' || !(range >> last) || last < first)) {
      return false;
    }
    for (int n = first; n <= last; ++n) numbers->push_back(n);
  }
  return !numbers->empty();
}

bool ParseTarget(const std::string& text, Options* options) {
  // Leaves the server list as it stands, whether the default or one from --servers.
  if (text == "inproc") return true;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  // inet_pton takes numeric addresses only and looks up no names, so this one name is translated
  // by hand.
  if (host == "localhost") host = "127.0.0.1";
  const int port = std::atoi(text.c_str() + colon + 1);
  sockaddr_in& address = options->external;
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // The port is checked as an int, before the narrowing above could matter: 65,537 would have
  // wrapped to 1.
  if (port < 1 || port > 65535 ||
      inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    return false;
  }
  // Replaces the whole list, as --servers does, so the later of the two options on the command
  // line wins.
  options->servers = {Kind::kExternal};
  // A --name given earlier is kept, and one given later overwrites this, so their order does not
  // matter.
  if (options->externalName.empty()) options->externalName = text;
  return true;
}

// Replaces the default list, keeping the order given. A name that appears twice is measured twice
// in each round.
bool ParseServers(const std::string& text, Options* options) {
  options->servers.clear();
  std::istringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    if (item == "front-end") {
      options->servers.push_back(Kind::kFrontEnd);
    } else if (item == "floor") {
      options->servers.push_back(Kind::kFloor);
    } else if (item == "libmodbus") {
      options->servers.push_back(Kind::kLibmodbus);
    } else {
      return false;
    }
  }
  // ParseOptions reads the first element, so an empty list must be refused.
  return !options->servers.empty();
}

bool ParseOption(const std::string& option, const std::string& value,
                 Options* options) {
  const double number = std::atof(value.c_str());
  if (option == "--target") return ParseTarget(value, options);
  if (option == "--servers") return ParseServers(value, options);
  if (option == "--name") {
    options->externalName = value;
  } else if (option == "--module") {
    options->modulePath = value;
  } else if (option == "--connections") {
    return ParseList(value, &options->connections) &&
           std::ranges::all_of(options->connections,
                               [](int n) { return n >= 1 && n <= 100000; });
  } else if (option == "--client-cpus") {
    return ParseList(value, &options->clientCpus);
  } else if (option == "--server-cpus") {
    return ParseList(value, &options->serverCpus);
  } else if (option == "--workload") {
    if (value != "read" && value != "write-read") return false;
    options->workload =
        value == "read" ? Workload::kRead : Workload::kWriteThenRead;
  } else if (option == "--pid" && number >= 1) {
    options->pid = static_cast<pid_t>(number);
  } else if (option == "--seconds" && number > 0) {
    options->seconds = number;
  } else if (option == "--warmup" && number >= 0) {
    options->warmup = number;
  } else if (option == "--registers" && number >= 1 &&
             number <= kMaxWriteRegisters) {
    // Held to the write limit of 123 even for reads, which could ask for 125, because a
    // connection's first request is a write of the same registers.
    options->registers = static_cast<int>(number);
  } else if (option == "--client-threads" && number >= 1 && number <= 256) {
    options->clientThreads = static_cast<int>(number);
  } else if (option == "--rounds" && number >= 1 && number <= 99) {
    options->rounds = static_cast<int>(number);
  } else if (option == "--max-connections" && number >= 1) {
    options->maxConnections = static_cast<int>(number);
  } else {
    // Reached by an unknown option and also by a known one whose number is out of range.
    return false;
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--json") {
      options->json = true;
    } else if (option == "--no-floor") {
      options->floor = false;
    } else if (i + 1 >= argc || !ParseOption(option, argv[++i], options)) {
      return false;
    }
  }
  const bool external = options->servers.front() == Kind::kExternal;
  // Waits until the whole command line is read, so that --no-floor counts wherever it stands.
  if (external && options->floor) options->servers.push_back(Kind::kFloor);
  // A --pid without an external target is refused, since the built-in servers' processes are known
  // from their forks.
  return external || options->pid == 0;
}

// Room for the connections' descriptors, in this process and the servers'
// it starts; false when the hard limit is too low.
bool RaiseDescriptorLimit(int connections) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  // 10,000 connections need 10,064; the spare 64 cover descriptors other than the connections.
  const rlim_t needed = static_cast<rlim_t>(connections) + 64;
  if (limit.rlim_max < needed) return false;
  // Raises the soft limit all the way to the hard one, which needs no privilege. Children inherit
  // it through fork, so this must run before the first server starts.
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// One a core that the load may use, unless --client-threads says.
int ClientThreads(const Options& options) {
  if (options.clientThreads > 0) return options.clientThreads;
  cpu_set_t set;
  // Counts the cores this thread may run on rather than those of the machine: pinned to "2-5", it
  // gives 4.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// Returns 2 for a bad command line and 1 when the setup fails or a round had a fault, so a script
// can tell a misuse from a bad run.
int Main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The largest number decides the limit, because the numbers are measured one after another.
  const int most = *std::ranges::max_element(options.connections);
  if (!RaiseDescriptorLimit(most)) {
    std::fprintf(stderr, "tcp_load: %d connections need %d descriptors\n", most,
                 most + 64);
    return 1;
  }
  // Comes before any thread or child starts, because both inherit the affinity; a server then
  // leaves these cores only if --server-cpus names others.
  if (!options.clientCpus.empty() && !PinTo(options.clientCpus)) {
    std::fprintf(stderr, "tcp_load: cannot run on --client-cpus\n");
    return 1;
  }
  // Must follow the pinning above, whose cores it counts.
  options.clientThreads = ClientThreads(options);
  bool faultless = true;
  for (int connections : options.connections) {
    const std::vector<Row> rows =
        MeasureRounds(connections, options, &faultless);
    // A floor that was left out or skipped is not found, and the table then prints no ratios.
    const auto floor = std::ranges::find_if(rows, [](const Row& row) {
      return row.server == KindName(Kind::kFloor) && !row.skipped;
    });
    if (options.json) {
      PrintJson(connections, rows, options);
    } else {
      PrintTable(connections, rows, floor == rows.end() ? nullptr : &*floor,
                 options);
    }
  }
  // Faults in any round count here, even in one that was not the median and so was not printed.
  return faultless ? 0 : 1;
}

}  // namespace
}  // namespace modbus_server::bench

int main(int argc, char** argv) {
  return modbus_server::bench::Main(argc, argv);
}
