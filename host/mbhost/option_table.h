// A command's options as a table. Each row names an option, the
// placeholder of its value in the help, its help paragraph and the function
// that stores its value; the parser and the help both come from the table,
// so that a new option is one row.

#ifndef MODBUS_SERVER_HOST_MBHOST_OPTION_TABLE_H_
#define MODBUS_SERVER_HOST_MBHOST_OPTION_TABLE_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace modbus_server::mbhost {

template <typename Settings>
struct Option {
  const char* name;   // "--port"
  const char* value;  // the value's placeholder, "N"; nullptr: a flag
  const char* help;   // one paragraph, which the help wraps
  // Stores value ("" for a flag) into *settings. False with *error when
  // the value is bad; the message puts the option's name before *error, so
  // it reads "VALUE: what is wrong with it", or what the option needs.
  bool (*set)(const std::string& value, Settings* settings, std::string* error);
};

template <typename Settings>
using OptionTable = std::span<const Option<Settings>>;

// Where the help of a table goes: each option's name and value from column
// 2, its help from helpColumn (on a line of its own when the name and
// value leave no space before it), wrapped within width columns.
struct HelpLayout {
  size_t helpColumn;
  size_t width;
};

// The row of table that is named name; nullptr when there is none.
template <typename Settings>
const Option<Settings>* FindOption(OptionTable<Settings> table,
                                   std::string_view name) {
  for (const Option<Settings>& option : table) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// Stores value through option into *settings; false with *error, which
// names the option, when the value is bad.
template <typename Settings>
bool StoreOption(const Option<Settings>& option, const std::string& value,
                 Settings* settings, std::string* error) {
  if (option.set(value, settings, error)) return true;
  *error = std::string(option.name) + " " + *error;
  return false;
}

// Stores every word of args, each an option of table followed by its value
// when it takes one, into *settings. Stops at the first word that is no
// option of table, at a value that is missing and at a bad value: false
// with *error saying which.
template <typename Settings>
bool ParseOptions(OptionTable<Settings> table,
                  const std::vector<std::string>& args, Settings* settings,
                  std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const Option<Settings>* option = FindOption(table, args[i]);
    if (option == nullptr) {
      *error = "unknown option " + args[i];
      return false;
    }
    std::string value;
    if (option->value != nullptr) {
      if (i + 1 == args.size()) {
        *error = args[i] + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (!StoreOption(*option, value, settings, error)) return false;
  }
  return true;
}

// "NAME VALUE", or "NAME" for a flag.
template <typename Settings>
std::string OptionWithValue(const Option<Settings>& option) {
  std::string text = option.name;
  if (option.value != nullptr) text += std::string(" ") + option.value;
  return text;
}

// Appends the options of table to *words, the words of a usage line, each
// in brackets: "[--port N]".
template <typename Settings>
void AppendSynopsis(OptionTable<Settings> table,
                    std::vector<std::string>* words) {
  for (const Option<Settings>& option : table) {
    words->push_back("[" + OptionWithValue(option) + "]");
  }
}

// Lays words out in lines, a space between two words, and each line within
// width columns unless a single word is wider. The first line starts with
// first (the first word right after it); the others are indented by indent
// spaces. Every line ends with a newline.
std::string WrapWords(const std::string& first,
                      const std::vector<std::string>& words, size_t indent,
                      size_t width);

// The help of one option, laid out as layout says.
std::string OptionHelp(const std::string& optionWithValue, const char* help,
                       const HelpLayout& layout);

// The help of every option of table, in its order.
template <typename Settings>
std::string OptionsHelp(OptionTable<Settings> table, const HelpLayout& layout) {
  std::string text;
  for (const Option<Settings>& option : table) {
    text += OptionHelp(OptionWithValue(option), option.help, layout);
  }
  return text;
}

}  // namespace modbus_server::mbhost

#endif  // MODBUS_SERVER_HOST_MBHOST_OPTION_TABLE_H_
