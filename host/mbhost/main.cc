// mbhost: a host stand-in that loads the MODBUS_SERVER module, shows what it
// declares, drives it from scenario files and serves it over Modbus TCP.
// See the README.

#include <cstdio>
#include <string>
#include <vector>

#include "host/mbhost/commands.h"
#include "host/mbhost/option_table.h"

namespace modbus_server::mbhost {
namespace {

// The subcommands. A new one is one more row here.
struct Subcommand {
  const char* name;
  const char* usage;
  int (*run)(const GlobalOptions&, const std::vector<std::string>&);
};

constexpr Subcommand kSubcommands[] = {
    {"describe", "describe           show what the module declares",
     DescribeCommand},
    {"run", "run FILE... | -    replay scenario files, - for standard input",
     RunCommand},
    {"serve", "serve [OPTIONS]    serve the module over Modbus TCP (--help)",
     ServeCommand},
    {"--version", "--version          mbhost's version and the module's",
     VersionCommand},
};

bool SetModulePath(const std::string& value, GlobalOptions* options,
                   std::string* error) {
  if (value.empty()) {
    *error = "needs a PATH";
    return false;
  }
  options->modulePath = value;
  return true;
}

bool SetJson(const std::string&, GlobalOptions* options, std::string*) {
  options->json = true;
  return true;
}

// The options of every subcommand, which may stand anywhere on the line.
constexpr Option<GlobalOptions> kGlobalOptions[] = {
    {"--module", "PATH",
     "the module to load (default: the one built beside mbhost)",
     SetModulePath},
    {"--json", nullptr, "one JSON object a line", SetJson},
};

constexpr HelpLayout kHelpLayout = {.helpColumn = 17, .width = 79};

void PrintUsage(std::FILE* out) {
  std::vector<std::string> synopsis = {"usage:", "mbhost"};
  AppendSynopsis<GlobalOptions>(kGlobalOptions, &synopsis);
  synopsis.insert(synopsis.end(), {"COMMAND", "..."});
  std::fputs(WrapWords("", synopsis, 0, kHelpLayout.width).c_str(), out);
  for (const Subcommand& s : kSubcommands) {
    std::fprintf(out, "  mbhost %s\n", s.usage);
  }
  std::fprintf(out, "options:\n%s",
               OptionsHelp<GlobalOptions>(kGlobalOptions, kHelpLayout).c_str());
  std::fputs("exit status: 0 ok, 1 an expectation failed, 2 an error\n", out);
}

// Takes the global options out of argv, wherever they stand; the first
// other word is the subcommand, the rest go to it. An option's value that
// is missing counts as empty.
bool SplitArguments(int argc, char** argv, GlobalOptions* options,
                    std::vector<std::string>* words) {
  for (int i = 1; i < argc; ++i) {
    const Option<GlobalOptions>* option =
        FindOption<GlobalOptions>(kGlobalOptions, argv[i]);
    if (option == nullptr) {
      words->push_back(argv[i]);
      continue;
    }
    std::string value;
    if (option->value != nullptr && i + 1 < argc) value = argv[++i];
    std::string error;
    if (!StoreOption(*option, value, options, &error)) {
      std::fprintf(stderr, "mbhost: %s\n", error.c_str());
      return false;
    }
  }
  return true;
}

int Main(int argc, char** argv) {
  GlobalOptions options;
  std::vector<std::string> words;
  if (!SplitArguments(argc, argv, &options, &words)) return kExitError;
  if (words.empty() || words[0] == "--help" || words[0] == "-h") {
    PrintUsage(words.empty() ? stderr : stdout);
    return words.empty() ? kExitError : kExitOk;
  }
  for (const Subcommand& s : kSubcommands) {
    if (words[0] == s.name) {
      return s.run(options, {words.begin() + 1, words.end()});
    }
  }
  std::fprintf(stderr, "mbhost: unknown command '%s'\n", words[0].c_str());
  PrintUsage(stderr);
  return kExitError;
}

}  // namespace
}  // namespace modbus_server::mbhost

int main(int argc, char** argv) {
  return modbus_server::mbhost::Main(argc, argv);
}
