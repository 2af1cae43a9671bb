// mbhost: a host stand-in that loads the MODBUS_SERVER module, shows what it
// declares and drives it from scenario files. See the README.

#include <cstdio>
#include <string>
#include <vector>

#include "host/mbhost/commands.h"

namespace {

using modbus_server::mbhost::GlobalOptions;

// The subcommands. A new one is one more row here.
struct Subcommand {
  const char* name;
  const char* usage;
  int (*run)(const GlobalOptions&, const std::vector<std::string>&);
};

constexpr Subcommand kSubcommands[] = {
    {"describe", "describe           show what the module declares",
     modbus_server::mbhost::DescribeCommand},
    {"run", "run FILE... | -    replay scenario files, - for standard input",
     modbus_server::mbhost::RunCommand},
    {"serve", "serve [OPTIONS]    serve the module over Modbus TCP (--help)",
     modbus_server::mbhost::ServeCommand},
    {"--version", "--version          mbhost's version and the module's",
     modbus_server::mbhost::VersionCommand},
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: mbhost [--module PATH] [--json] COMMAND ...\n");
  for (const Subcommand& s : kSubcommands) {
    std::fprintf(out, "  mbhost %s\n", s.usage);
  }
  std::fprintf(out,
               "options:\n"
               "  --module PATH  the module to load (default: the one built "
               "beside mbhost)\n"
               "  --json         one JSON object a line\n"
               "exit status: 0 ok, 1 an expectation failed, 2 an error\n");
}

// Takes the global options out of argv, wherever they stand; the first
// other word is the subcommand, the rest go to it.
bool SplitArguments(int argc, char** argv, GlobalOptions* options,
                    std::vector<std::string>* words) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      options->json = true;
    } else if (arg == "--module") {
      if (i + 1 == argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "mbhost: --module needs a PATH\n");
        return false;
      }
      options->modulePath = argv[++i];
    } else {
      words->push_back(arg);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  GlobalOptions options;
  std::vector<std::string> words;
  if (!SplitArguments(argc, argv, &options, &words)) {
    return modbus_server::mbhost::kExitError;
  }
  if (words.empty() || words[0] == "--help" || words[0] == "-h") {
    PrintUsage(words.empty() ? stderr : stdout);
    return words.empty() ? modbus_server::mbhost::kExitError
                         : modbus_server::mbhost::kExitOk;
  }
  for (const Subcommand& s : kSubcommands) {
    if (words[0] == s.name) {
      return s.run(options, {words.begin() + 1, words.end()});
    }
  }
  std::fprintf(stderr, "mbhost: unknown command '%s'\n", words[0].c_str());
  PrintUsage(stderr);
  return modbus_server::mbhost::kExitError;
}
