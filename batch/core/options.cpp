/*
 * Turns a command line into checked settings, or into one error code with a message to print.
 * ParseOptions runs a new Parser: Split breaks the arguments up with getopt_long against kOptions,
 * Run picks out the command word and applies the remaining items in order, and the checks that
 * need the whole line come last. Settings and failure share one result, and later steps run only
 * while its error is NoError, so the first mistake found is the one reported. getopt_long keeps
 * its place in process-wide variables, so two parses must not overlap. Below the parser stand the
 * helpers for numbers, test names, the test listing and the help text.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <optional>

#include "backend_choice.h"
#include "rtl.h"

namespace batch {

// Gives the configured cycle count for a group. The switch has no default label, so a compiler can
// warn when a new Group has no case here; the 0 after it is reached only by a value outside the
// three cases.
int32_t Settings::CyclesFor(Group group) const {
  switch (group) {
    case Group::Counter: return counter;
    case Group::Growing: return growing;
    case Group::Bar: return bar;
  }
  return 0;
}

namespace {

// Folds ASCII letters only, whatever the locale. The four-iterator form of std::equal also
// compares lengths, so "Button1" does not match "Button13".
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// In quotes, control characters escaped: a refusal stays one line on the
// terminal whatever was typed (a value with a newline, an escape sequence).
std::string Quoted(std::string_view text) {
  std::string quoted(1, '\'');
  for (const char c : text) {
    // Where plain char is signed, the bytes of UTF-8 letters are negative and would pass the <
    // 0x20 test; as unsigned values they stay at 0x80 or above and are copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      // The high four bits pick the first digit and the low four the second: the escape byte 0x1b
      // gives 1 and 11, written as \x1b.
      quoted += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// Through symbolic links and "..", as far as the paths exist.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  // weakly_canonical resolves the part of a path that exists and normalises the rest, so neither
  // file has to exist yet: "out/a.svg" and "out/../out/a.svg" come out equal when out is a plain
  // directory.
  const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ea),
             cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), eb);
  // If either path cannot be resolved, the spelling is all that is left to compare.
  if (ea || eb) return a == b;
  if (ca == cb) return true;
  // Two different names can still be one file on disk. When the files do not exist, equivalent
  // reports an error or false, and both count as different files.
  return std::filesystem::equivalent(ca, cb, ea) && !ea;  // hard links
}

// The runner's options, in the order --help gives them. The short forms are
// the ones people reach for: rounds, output, format, and the store's limit
// as head and git log spell it.
enum Option : size_t {
  // The enumerators double as indexes into kOptions, and Run casts an index from Split straight to
  // Option. An option added, removed or moved here must change in the same place in the table, or
  // its value reaches another option's case in Apply.
  kTestsOption, kCounter, kGrowing, kBar, kMinTime, kRepeat, kWarmup, kCpu, kRetries, kFormat, kOutput, kCompare,
  kFigure, kChart, kWide, kStore, kNoSave, kLimit, kBaseline, kConfig, kOrder, kSeed, kBackend, kList, kVersion,
  kHelp
};
// Each entry is the long name, the short letter (0 for none) and whether a value follows. Split
// builds the getopt_long tables from it, so a new option needs an entry here, an enumerator, a
// case in Apply, and a look at Applies, where a run accepts it unless it is listed.
constexpr OptionDef kOptions[] = {
    {"tests", 't', true},  {"counter", 0, true},  {"growing", 0, true},  {"bar", 0, true},
    {"min-time", 0, true}, {"repeat", 'r', true}, {"warmup", 'w', true}, {"cpu", 0, true},
    {"retries", 0, true},  {"format", 'f', true}, {"output", 'o', true}, {"compare", 0, true},
    {"figure", 0, true},   {"chart", 0, true},    {"wide", 0, false},    {"store", 0, true},    {"no-save", 0, false}, {"limit", 'n', true},
    {"baseline", 0, true}, {"config", 'C', true},  {"order", 0, true},    {"seed", 0, true},
    {"backend", 0, true},  {"list", 'l', false},  {"version", 'V', false}, {"help", 'h', false},
};

std::string LongName(Option option) { return std::string("--") + kOptions[option].name; }

// Holds the state of one parse. Run moves result_ out at the end, so a Parser serves for a single
// call; ParseOptions makes a new one each time.
class Parser {
 public:
  // Works in stages: split, find the command, apply each item, fill in the default tests, then
  // check combinations. Combinations wait until the end because options may come in any order, so
  // "--figure painted --compare old.json" must not be judged at --figure.
  ParsedOptions Run(const std::vector<std::string>& args) {
    static constexpr std::pair<std::string_view, Command> commands[] = {
        {"history", Command::History}, {"export", Command::Export}, {"import", Command::Import},
        {"report", Command::Report}, {"serve", Command::Serve}};
    SplitArguments split = Split(args, kOptions);
    // The error set here keeps the loop and the checks below from running, so a line that could
    // not be split is reported as it stands.
    if (split.error != OptionError::NoError) Fail(split.error, std::move(split.message));
    // The first plain argument names the command, wherever the options
    // stand: "--store X history" as well as "history --store X", as git
    // takes them.
    std::string word;
    // Only the first plain argument can be a command. In "counter history" that is "counter", so
    // no command is set and both words are looked up as test names.
    const auto first = std::find_if(split.arguments.begin(), split.arguments.end(),
                                    [](const Argument& a) { return !a.option; });
    if (first != split.arguments.end())
      for (const auto& [name, command] : commands)
        if (first->value == name) {
          result_.settings.command = command;
          word = name;
          // The command word must go, or the loop below would take it for an operand. Erasing
          // invalidates `first`, which is why the search ends right after it.
          split.arguments.erase(first);
          break;
        }
    const Command command = result_.settings.command;
    // Stops at the first item that sets an error, since a later Fail would replace the earlier
    // message.
    for (size_t i = 0; i < split.arguments.size() && result_.error == OptionError::NoError; ++i) {
      const Argument& argument = split.arguments[i];
      if (!argument.option) {
        if (command == Command::Run)
          AddTests(argument.value, argument.value);
        else
          result_.settings.operands.push_back(argument.value);
        continue;
      }
      const auto option = static_cast<Option>(*argument.option);
      // Split accepts the options of every command alike and has already taken their values, so
      // this is where an option the command does not use is refused. In "history --cpu same",
      // "same" went with --cpu and is not mistaken for an operand.
      if (!Applies(option, command)) {
        Fail(OptionError::NotForCommand, "option " + Quoted(LongName(option)) + " does not apply to " +
                                             (command == Command::Run ? std::string("a run of the tests") : Quoted(word)) +
                                             " (see --help)");
        break;
      }
      Apply(option, argument.value);
    }
    // No test named means all of them, in table order. It has to follow the loop, as names may
    // come both as plain arguments and through --tests. The other commands get the full list too.
    if (result_.error == OptionError::NoError && result_.settings.tests.empty())
      for (size_t t = 0; t < kTests.size(); ++t) result_.settings.tests.push_back(t);
    if (result_.error == OptionError::NoError) CheckCommand(word);
    if (result_.error == OptionError::NoError && !result_.settings.help && !result_.settings.version)
      CheckSession();
    // A session compares its configurations by the figure, so --figure is accepted there without
    // --compare. Help and version requests are let through whatever else is on the line.
    if (result_.error == OptionError::NoError && result_.settings.figure_given && result_.settings.compare.empty() &&
        result_.settings.configurations.empty() && !result_.settings.help && !result_.settings.version)
      Fail(OptionError::NotForCommand, "--figure chooses what --compare compares: give --compare too");
    const Settings& s = result_.settings;
    // An empty output or "-" means standard output, which cannot clash with the chart's file.
    // Without this check the report and the chart would be written to the same place.
    if (result_.error == OptionError::NoError && !s.chart.empty() && s.output != "-" && !s.output.empty() &&
        SameFile(s.chart, s.output))
      Fail(OptionError::SameFile, "--output and --chart name the same file " + Quoted(s.chart));
    return std::move(result_);
  }

 private:
  // The options each command takes; a run takes all but --limit and --baseline.
  static bool Applies(Option option, Command command) {
    // Help and version are accepted with each command, so "history --help" gets past this check.
    if (option == kHelp || option == kVersion) return true;
    const auto in = [&](std::initializer_list<Option> options) {
      return std::find(options.begin(), options.end(), option) != options.end();
    };
    switch (command) {
      // A run lists what it refuses while the other commands list what they accept. A new option
      // therefore applies to a run at once and to another command only after being added to its
      // list.
      case Command::Run: return !in({kLimit, kBaseline});
      case Command::History: return in({kStore, kLimit, kFormat, kOutput});
      case Command::Export: return in({kStore, kFormat, kOutput});
      case Command::Import: return in({kStore});
      case Command::Report: return in({kStore, kLimit, kOutput, kBaseline});
      // The session says what to run; --cpu places the process, --backend
      // picks the build that draws.
      case Command::Serve: return in({kCpu, kBackend});
    }
    return false;
  }

  // Checks the operands once they are all collected. `word` is the command as typed and is empty
  // for a run, but a run's plain arguments go to AddTests, so its operands stay empty and the
  // message is not reached without a word.
  void CheckCommand(const std::string& word) {
    const Settings& s = result_.settings;
    if (s.help || s.version) return;  // they answer whatever else is missing
    switch (s.command) {
      case Command::Run:
      case Command::History:
      case Command::Serve:
        if (!s.operands.empty()) Fail(OptionError::Operands, word + " takes no runs or files: " + Quoted(s.operands[0]));
        break;
      case Command::Export:
        // The table format is refused only when it was asked for; format_given tells that apart
        // from a format left at its default, so a plain "export RUN" passes.
        if (s.operands.size() != 1) Fail(OptionError::Operands, "export takes one run: drawbench-batch export RUN");
        else if (s.format == Format::Table && s.format_given)
          Fail(OptionError::UnknownFormat, "export --format: 'table' is not one of json, csv");
        break;
      case Command::Import:
        if (s.operands.empty()) Fail(OptionError::Operands, "import takes one or more files: drawbench-batch import FILE.json...");
        break;
      case Command::Report:
        // A report needs a real file: no --output and "--output -" are refused alike.
        if (s.output.empty() || s.output == "-")
          Fail(OptionError::Operands, "report needs --output FILE.html");
        break;
    }
  }

  // --config, --order and --seed together: two or more configurations with
  // names of their own, and nothing that a session cannot honour.
  void CheckSession() {
    Settings& s = result_.settings;
    if (s.configurations.empty()) {
      // order_given_ is needed because the order alone cannot show whether the user typed it or it
      // is the default.
      if (order_given_ || s.seed)
        Fail(OptionError::NotForCommand, "--order and --seed arrange a comparison session: give two or more --config");
      return;
    }
    if (s.configurations.size() == 1)
      return Fail(OptionError::BadConfiguration,
                  "a comparison session needs two or more --config, the first being the reference");
    if (!s.compare.empty())
      return Fail(OptionError::NotForCommand,
                  "--compare sets a run against an earlier one; a session compares its --config: give one or the other");
    // --min-time accepts nothing below 1, so testing for a value above zero cannot overlook one
    // that was given.
    if (s.min_time_ms > 0)
      return Fail(OptionError::NotForCommand,
                  "--min-time does not apply to a session, whose configurations run the same counts: give "
                  "--counter, --growing or --bar");
    if (s.seed && s.order != "random") return Fail(OptionError::NotForCommand, "--seed applies to --order random");
    // Done here and not while parsing --config, so that --backend counts wherever it stands on the
    // line. A configuration's own backend= wins over it.
    for (ConfigurationRequest& c : s.configurations)
      if (c.backend.empty()) c.backend = s.backend;
    // Unnamed configurations take the first letters no other one is named.
    char letter = 'A';
    // Looks through all configurations, also those further on, so an explicit name keeps its
    // letter even when an unnamed configuration comes before it.
    const auto taken = [&](const std::string& name) {
      return std::any_of(s.configurations.begin(), s.configurations.end(),
                         [&](const ConfigurationRequest& c) { return c.name == name; });
    };
    // With three unnamed configurations and one named "B", the first gets A; then B is taken, so
    // the second gets C and the third D. Stepping the letter after each use keeps the given names
    // apart from one another.
    for (ConfigurationRequest& c : s.configurations)
      if (c.name.empty()) {
        while (taken(std::string(1, letter))) ++letter;
        c.name = std::string(1, letter++);
      }
    // The names filled in above avoid the existing ones, so a clash here comes from two names the
    // user typed. The comparison minds case: "a" and "A" are two names.
    for (size_t i = 0; i < s.configurations.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (s.configurations[i].name == s.configurations[j].name)
          return Fail(OptionError::BadConfiguration,
                      "two configurations are named " + Quoted(s.configurations[i].name) + ": give each its own name=");
  }

  // name=N,display=D,build=PATH,backend=B in any order, each at most once; a
  // bare item is a display (--config :1).
  enum ConfigurationKey { kNameKey, kDisplayKey, kBuildKey, kBackendKey, kNoKey };
  // Looked up in one table rather than compared literal by literal: that
  // also keeps the compiler from splitting "build" into pieces that
  // lintian's spelling check then reads as a misspelt word.
  static ConfigurationKey FindConfigurationKey(const std::string& key) {
    // The order must match ConfigurationKey, because the position found is cast to the enumerator:
    // "build" is at 2, which is kBuildKey.
    static const char* const kKeys[] = {"name", "display", "build", "backend"};
    for (size_t i = 0; i < std::size(kKeys); ++i)
      if (key == kKeys[i]) return static_cast<ConfigurationKey>(i);
    return kNoKey;
  }

  // Reads one --config value item by item and adds the configuration only after the last item has
  // passed, so a refused value leaves no half-filled entry behind. An item ends at a comma, so a
  // value cannot contain one.
  void AddConfiguration(const std::string& value) {
    ConfigurationRequest request;
    // Keys already met, after a bare item has become "display". That makes ":1,display=:2" count
    // as giving the display twice.
    std::vector<std::string> seen;
    size_t start = 0;
    for (;;) {
      const size_t comma = value.find(',', start);
      const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      const size_t equals = item.find('=');
      // Splits at the first '=' only, so later ones belong to the value. For ":1,name=old" the
      // first item has no '=' and becomes display ":1"; the second gives key "name" and value
      // "old".
      const std::string key = equals == std::string::npos ? "display" : item.substr(0, equals);
      const std::string setting = equals == std::string::npos ? item : item.substr(equals + 1);
      const std::string where = "--config " + Quoted(value);
      // Catches "name=" and also an empty item, such as the one after a trailing comma.
      if (setting.empty()) return Fail(OptionError::BadConfiguration, where + ": " + Quoted(item) + " gives no value");
      if (std::find(seen.begin(), seen.end(), key) != seen.end())
        return Fail(OptionError::BadConfiguration, where + ": " + key + " given twice");
      seen.push_back(key);
      const ConfigurationKey which = FindConfigurationKey(key);
      if (which == kNameKey) {
        // The cast matters: isalnum is undefined for negative values, which bytes of non-ASCII
        // text can be where char is signed. The empty name was refused above, so the lower bound
        // of 1 already holds.
        const bool plain = std::all_of(setting.begin(), setting.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
        });
        if (!plain || setting.size() > kMaxConfigurationName)
          return Fail(OptionError::BadConfiguration, where + ": a name is 1 to " + std::to_string(kMaxConfigurationName) +
                                                         " letters, digits, '.', '_' or '-'");
        request.name = setting;
      } else if (which == kDisplayKey) {
        request.display = setting;
      } else if (which == kBuildKey) {
        request.build = setting;
      } else if (which == kBackendKey) {
        if (!ui::BackendNamed(setting))
          return Fail(OptionError::BadConfiguration, ui::UnknownBackendMessage(where + ": backend", setting));
        request.backend = setting;
      } else {
        return Fail(OptionError::BadConfiguration,
                    where + ": " + Quoted(key) + " is not one of name, display, build, backend");
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    result_.settings.configurations.push_back(std::move(request));
  }

  // Stores one option's value or fails. Repeating an option that sets a single value replaces the
  // earlier one, while --config and --tests add to what is there. The text is not empty for
  // options that take a value, as Split refuses that.
  void Apply(Option option, const std::string& value) {
    Settings& s = result_.settings;
    switch (option) {
      case kConfig: AddConfiguration(value); break;
      case kOrder:
        order_given_ = true;
        if (value == "random" || value == "abba")
          s.order = value;
        else
          Fail(OptionError::BadConfiguration, "--order: " + Quoted(value) + " is not one of random, abba");
        break;
      case kSeed: {
        // All 64 bits: a seed the JSON recorded must be given back whole.
        uint64_t seed = 0;
        // Not done through Set, because ParseNumber works in int64_t and would stop at half the
        // range. For an unsigned type from_chars accepts no sign, so "-1" and "+1" are refused;
        // comparing `end` refuses "12x", and 18446744073709551616 fails as out of range.
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seed);
        if (error != std::errc() || end != value.data() + value.size())
          Fail(OptionError::NotANumber, "--seed: " + Quoted(value) + " is not a decimal integer from 0 to 18446744073709551615");
        else
          s.seed = seed;
        break;
      }
      case kTestsOption: {
        size_t start = 0;
        // Each pass takes one name up to the next comma. "counter,,bar" adds the counter group and
        // then fails on the empty second item; an unknown name ends the loop through the error
        // that AddTests sets.
        while (result_.error == OptionError::NoError) {
          const size_t comma = value.find(',', start);
          const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
          if (item.empty()) {
            Fail(OptionError::UnknownTest, "empty test name in --tests " + Quoted(value));
            return;
          }
          AddTests(item, value);
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
        break;
      }
      // The cycle counts take the whole 32-bit range, negatives included. "--counter -5" gets here
      // because getopt_long takes the next argument as the value even when it starts with a dash.
      case kCounter: Set(option, value, INT32_MIN, INT32_MAX, s.counter); break;
      case kGrowing: Set(option, value, INT32_MIN, INT32_MAX, s.growing); break;
      case kBar: Set(option, value, INT32_MIN, INT32_MAX, s.bar); break;
      case kRepeat: Set(option, value, 1, kMaxRounds, s.repeat); break;
      case kWarmup: Set(option, value, 0, kMaxWarmup, s.warmup); break;
      case kMinTime: Set(option, value, 1, kMaxMinTimeMs, s.min_time_ms); break;
      case kRetries: Set(option, value, 0, kMaxRetries, s.retries); break;
      case kLimit: {
        // Set writes through a reference to a plain integer, so the limit is read into a local
        // first and then handed to the settings.
        size_t limit = 0;
        Set(option, value, 0, 1000000000, limit);
        s.limit = limit;
        break;
      }
      case kCpu:
        if (value == "same" || value == "apart" || value == "free")
          s.cpu = value;
        else
          Fail(OptionError::UnknownCpuMode, "--cpu: " + Quoted(value) + " is not one of same, apart, free");
        break;
      case kFormat:
        // Recorded apart from the format itself, so that CheckCommand can refuse "export --format
        // table" yet accept export with no --format.
        s.format_given = true;
        if (SameIgnoringCase(value, "table"))
          s.format = Format::Table;
        else if (SameIgnoringCase(value, "csv"))
          s.format = Format::Csv;
        else if (SameIgnoringCase(value, "json"))
          s.format = Format::Json;
        else
          Fail(OptionError::UnknownFormat, "--format: " + Quoted(value) + " is not one of table, csv, json");
        break;
      case kStore: s.store = value; break;
      case kBaseline: s.baseline = value; break;
      case kOutput: s.output = value; break;
      case kCompare: s.compare = value; break;
      case kChart: s.chart = value; break;
      case kWide: s.wide = true; break;
      case kFigure:
        s.figure_given = true;
        if (value == "drawn")
          s.figure = Figure::Drawn;
        else if (value == "painted")
          s.figure = Figure::Painted;
        else
          Fail(OptionError::UnknownFigure, "--figure: " + Quoted(value) + " is not one of drawn, painted");
        break;
      case kBackend:
        if (ui::BackendNamed(value))
          s.backend = value;
        else
          Fail(OptionError::UnknownBackend, ui::UnknownBackendMessage("--backend", value));
        break;
      case kNoSave: s.no_save = true; break;
      case kList: s.list = true; break;
      case kVersion: s.version = true; break;
      case kHelp: s.help = true; break;
    }
  }

  // Leaves `out` as it was when the text is refused. The bounds passed in must lie within Int,
  // since the cast to it is not checked: the int32_t counts pass INT32_MIN and INT32_MAX.
  template <typename Int>
  void Set(Option option, const std::string& text, int64_t low, int64_t high, Int& out) {
    const ParsedNumber number = ParseNumber(LongName(option), text, low, high);
    if (number.error != OptionError::NoError)
      Fail(number.error, number.message);
    else
      out = static_cast<Int>(number.value);
  }

  // One name: a button, an id or a group. `given` is what the user wrote, for the message.
  void AddTests(const std::string& name, const std::string& given) {
    const std::vector<size_t> found = FindTests(name);
    if (found.empty()) {
      Fail(OptionError::UnknownTest, UnknownTestMessage(name, given));
      return;
    }
    std::vector<size_t>& tests = result_.settings.tests;
    for (size_t t : found)
      if (std::find(tests.begin(), tests.end(), t) == tests.end()) tests.push_back(t);
  }

  // Overwrites any earlier error, so callers stop or return after it to keep the first one.
  // Settings filled in before the failure stay in result_; a caller has to look at the error
  // before using them.
  void Fail(OptionError error, std::string message) {
    result_.error = error;
    result_.message = std::move(message);
  }

  ParsedOptions result_;
  bool order_given_ = false;
};

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) { return Parser().Run(args); }

// glibc's getopt_long rather than a library of its own: it is the parser
// behind the GNU tools, so abbreviations, "-r3", "--opt=value", "--" and a
// value that starts with a dash ("--output -") behave as people expect,
// it adds no dependency, and the messages and --help stay ours. The four
// commands only narrow which options apply, which a table says (Applies).
SplitArguments Split(const std::vector<std::string>& args, std::span<const OptionDef> options) {
  // Long options return 256 + their index, so a short form and its long one meet.
  constexpr int kLongBase = 256;
  // Points at the names in `options` without copying them, so the table must outlive the parse.
  // The value returned for each entry is 256 plus its index: --tests gives 256 and --counter 257,
  // clear of any short letter, such as 't' at 116.
  std::vector<option> longs;
  // '-': operands come back in place (as 1), so names keep the order given;
  // ':': a missing value is told apart from an unknown option.
  std::string shorts = "-:";
  for (size_t i = 0; i < options.size(); ++i) {
    longs.push_back({options[i].name, options[i].takes_value ? required_argument : no_argument, nullptr,
                     kLongBase + static_cast<int>(i)});
    if (options[i].short_name) {
      shorts += options[i].short_name;
      if (options[i].takes_value) shorts += ':';
    }
  }
  // getopt_long finds the end of the table by this all-zero entry.
  longs.push_back({nullptr, 0, nullptr, 0});

  // getopt_long skips the first element as the program's name, so one is put in front. argv then
  // points into these strings, which must not be added to or moved until the parse is over.
  std::vector<std::string> storage = {"drawbench"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  SplitArguments result;
  const auto fail = [&](OptionError error, std::string message) {
    result.error = error;
    result.message = std::move(message);
  };
  // Maps what getopt_long returned or left in optopt back to a table index, from either form. Code
  // 0 is ruled out because options without a short letter store 0 there and would match it.
  const auto index_of = [&](int code) -> std::optional<size_t> {
    if (code >= kLongBase && code < kLongBase + static_cast<int>(options.size())) return code - kLongBase;
    for (size_t i = 0; i < options.size(); ++i)
      if (code != 0 && options[i].short_name == code) return i;
    return std::nullopt;
  };
  const auto long_name = [&](size_t i) { return std::string("--") + options[i].name; };

  opterr = 0;  // the messages are ours
  optind = 0;  // 0, not 1: glibc starts afresh, which a second parse needs
  int code = 0;
  while (result.error == OptionError::NoError &&
         (code = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr)) != -1) {
    // Because of the leading '-', a plain argument arrives as code 1 with its text in optarg. That
    // keeps its position among the options.
    if (code == 1) {
      result.arguments.push_back({std::nullopt, optarg});
    } else if (code == ':') {
      const std::optional<size_t> i = index_of(optopt);
      fail(OptionError::MissingValue, "option " + Quoted(i ? long_name(*i) : std::string(1, '-') + char(optopt)) +
                                          " needs a value");
    } else if (code == '?') {
      // For '?', optopt tells the cases apart. A known option's code means a flag was given a
      // value, as in "--list=x"; another nonzero code is an unknown short letter; 0 is a long name
      // that was not resolved.
      if (const std::optional<size_t> i = index_of(optopt); optopt != 0 && i) {
        fail(OptionError::UnexpectedValue, "option " + Quoted(long_name(*i)) + " takes no value");
      } else if (optopt != 0) {
        fail(OptionError::UnknownOption, "unknown option " + Quoted(std::string("-") + char(optopt)) + " (see --help)");
      } else {
        // A long option that fits none, or more than one.
        const std::string given = storage[static_cast<size_t>(optind - 1)];
        // Drops the two dashes and anything from '=' on. "--co=3" has its '=' at 4, which gives
        // the two letters "co"; without '=' the huge count from npos is cut to the end of the
        // string.
        const std::string name = given.substr(2, given.find('=') - 2);
        std::string fits;
        size_t count = 0;
        // getopt_long does not say which names an abbreviation fits, so they are gathered again
        // for the message: "co" fits --counter, --compare and --config. The empty name from "--=x"
        // would be a prefix of every option and is left out.
        for (size_t i = 0; i < options.size(); ++i)
          if (!name.empty() && std::string_view(options[i].name).starts_with(name)) {
            fits += (count++ ? ", " : "") + long_name(i);
          }
        if (count > 1)
          fail(OptionError::AmbiguousOption, "option " + Quoted("--" + name) + " is ambiguous: " + fits);
        else
          fail(OptionError::UnknownOption, "unknown option " + Quoted("--" + name) + " (see --help)");
      }
    } else if (const std::optional<size_t> i = index_of(code)) {
      // optarg is null for an option without a value. For one that takes a value, "--output="
      // yields an empty text, which is refused like a missing one.
      std::string value = optarg ? optarg : "";
      if (options[*i].takes_value && value.empty())
        fail(OptionError::MissingValue, "option " + Quoted(long_name(*i)) + " needs a value");
      else
        result.arguments.push_back({*i, std::move(value)});
    }
  }
  // The loop ends at "--" or at the end of the line. What follows "--" is added as plain
  // arguments, so a name starting with a dash can be given there.
  if (result.error == OptionError::NoError)
    for (int i = optind; i < argc; ++i) result.arguments.push_back({std::nullopt, storage[static_cast<size_t>(i)]});
  return result;
}

// Reads a signed decimal within low..high and tells two failures apart: "abc" is NotANumber, while
// 3000000000 for --counter is a number but lies above 2147483647 and gives OutOfRange. On failure
// the error and message are set and the parsed value is not stored.
ParsedNumber ParseNumber(std::string_view option, const std::string& text, int64_t low, int64_t high) {
  ParsedNumber number;
  const std::string name(option);
  // The sign is taken off first because from_chars does not accept a leading '+'; a minus is put
  // back after the digits have been read.
  const std::string_view digits =
      !text.empty() && (text[0] == '-' || text[0] == '+') ? std::string_view(text).substr(1) : text;
  if (!ui::IsBareNumber(digits)) {
    number.error = OptionError::NotANumber;
    number.message = name + ": " + Quoted(text) + " is not a decimal number";
    return number;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  const bool fits = ec == std::errc() && end == digits.data() + digits.size();
  // `fits` is tested before text[0]: an empty text cannot have been read as a number, so its first
  // character is not looked at.
  if (fits && text[0] == '-') value = -value;
  if (!fits || value < low || value > high) {
    number.error = OptionError::OutOfRange;
    number.message =
        name + ": " + text + " is out of range (" + std::to_string(low) + ".." + std::to_string(high) + ")";
    return number;
  }
  number.value = value;
  return number;
}

// Returns indexes into kTests in table order, each at most once, even if a test's name, id and
// group would all match. A group name gives all its tests; a name that fits nothing gives an empty
// list, which AddTests turns into an error.
std::vector<size_t> FindTests(std::string_view name) {
  std::vector<size_t> found;
  for (size_t t = 0; t < kTests.size(); ++t)
    if (SameIgnoringCase(name, kTests[t].name) || SameIgnoringCase(name, kTests[t].id) ||
        SameIgnoringCase(name, GroupName(kTests[t].group)))
      found.push_back(t);
  return found;
}

std::string UnknownTestMessage(std::string_view name, std::string_view given) {
  std::string message = "unknown test " + Quoted(name);
  // Adds the whole value only when the name was part of a longer one: "--tests counter,foo" gives
  // unknown test 'foo' in 'counter,foo', while a plain foo is named once.
  if (given != name) message += " in " + Quoted(given);
  return message + " (tests: Button1..Button13, Button15, Button16 or their ids; groups: counter, growing, bar)";
}

// Lays out the rows in two passes, since a column's width is known only after all its cells have
// been seen. The rows hold views, so the text that `caption` returns must stay valid until this
// function returns.
std::string ListTests(const std::vector<size_t>& tests, std::string_view (*caption)(std::string_view button)) {
  const std::string_view header[] = {"id", "button", "caption", "group", "kind"};
  std::vector<std::array<std::string_view, 5>> rows = {{header[0], header[1], header[2], header[3], header[4]}};
  for (size_t t : tests)
    rows.push_back({kTests[t].id, kTests[t].name, caption(kTests[t].name), GroupName(kTests[t].group), kTests[t].kind});
  // Captions are UTF-8: pad by characters, not bytes.
  const auto width = [](std::string_view text) {
    // Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are those that start a
    // character. The letter é is C3 A9: C3 counts and A9 does not, so its width is 1.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  size_t widths[5] = {};
  for (const auto& row : rows)
    for (size_t c = 0; c < 5; ++c) widths[c] = std::max(widths[c], width(row[c]));
  std::string text;
  for (const auto& row : rows) {
    for (size_t c = 0; c < 5; ++c) {
      text += row[c];
      // Fills the cell up to the column's width plus a gap of two: a 6-character cell in a column
      // 8 wide gets 4 spaces. The last column is not padded, so lines have no trailing blanks.
      if (c + 1 < 5) text.append(widths[c] - width(row[c]) + 2, ' ');
    }
    text += '\n';
  }
  return text;
}

// True only if the whole caption is a number that fits in 64 bits. `ms` is to be used only after
// true; a number too large leaves it as it was.
bool ParseMilliseconds(std::string_view caption, int64_t& ms) {
  if (!ui::IsBareNumber(caption)) return false;
  const auto [end, ec] = std::from_chars(caption.data(), caption.data() + caption.size(), ms);
  return ec == std::errc() && end == caption.data() + caption.size();
}

// The names, defaults and ranges are typed out here and not taken from kOptions or the limits
// Apply uses, so a change there must be repeated by hand. The raw string ends at the first closing
// bracket followed directly by a double quote, so the text must not contain that pair.
std::string Usage() {
  return R"(Usage: drawbench-batch [OPTION]... [TEST]...
  or:  drawbench-batch --config CONFIG --config CONFIG... [OPTION]... [TEST]...
  or:  drawbench-batch --list [TEST]...
  or:  drawbench-batch history [--limit N] [--format table|json|csv] [--output FILE]
  or:  drawbench-batch export RUN [--format json|csv] [--output FILE]
  or:  drawbench-batch import FILE.json...
  or:  drawbench-batch report [RUN]... --output FILE.html [--baseline RUN] [--limit N]
Runs the window's timed tests in rounds, each through its own click handler
in the real window, and reports per test the median time per cycle with a
95% interval, the spread, and with --compare a verdict.

Tests (case-insensitive; default: all fifteen in button order):
  Button1..Button8     counter group: label, static text, paint box + bitmap,
                       paint box; each with IntToStr and with itoa
  Button9..Button13    growing text group
  Button15, Button16   progress bar group
  counter, growing, bar   a whole group
  or a test's stable id, such as counter.label.inttostr (see --list)
A test named twice runs once.

Options:
  -t, --tests LIST  comma-separated test or group names (same as TEST...)
  --counter N       cycle count of the counter group (default 5000)
  --growing N       cycle count of the growing text group (default 5000)
  --bar N           cycle count of the progress bar group (default 8000)
                    A count is a decimal 32-bit integer; a negative one runs
                    no cycle ("Step 1" then raises, like a click would).
  --min-time MS     choose each test's count so that one run lasts at least
                    MS milliseconds, instead of the counts above
  -r, --repeat R    rounds, 1..1000 (default 15); each round runs every
                    selected test once, so a slow spell touches all alike
  -w, --warmup W    untimed rounds before them, 0..100 (default 1)
  --cpu MODE        where the runner and the X server run: same (one CPU,
                    the default: the steadiest figures), apart (two
                    different CPUs) or free (the scheduler decides)
  --retries N       times a run is repeated when the window was not fully
                    shown during it, 0..100 (default 3); then the test has
                    no figure and is marked invalid
  -f, --format F    table, csv or json (default table)
  --wide            the table with every column (group, kind, cycles, ms,
                    cv, min, max, intervals of the painted figure and the
                    ratio); without it the table fits 80 columns
  -o, --output FILE write the report to FILE (default: standard output)
  --compare OLD     compare with an earlier --format json report of the
                    same tests and counts: per test the ratio new / old of
                    the median us per cycle, its 95% interval, and a verdict
                    (faster, slower, no significant change)
                    OLD may also be a stored run: its id (or 4 or more of
                    its first digits), last (this host's newest stored
                    run) or previous (the one before it)
  --figure F        what --compare compares: drawn (the default: until the
                    X server has carried out the drawing) or painted (until
                    the compositing manager has painted it; both runs need
                    painted figures)
  --chart FILE      also draw microseconds per cycle as an SVG chart
  -C, --config CONFIG
                    one configuration of a comparison session; give two or
                    more, the first being the reference. CONFIG is
                    comma-separated KEY=VALUE: name=SHORT (for the tables;
                    default A, B, C...), display=DISPLAY (default $DISPLAY),
                    build=PATH (another drawbench-batch; default this one),
                    backend=x11 or backend=wayland (default --backend, else
                    the process's own choice); a bare value is a display
                    (-C :1).
                    Each runs in a process of its own that keeps its window
                    open; every round runs each test in each configuration
                    in turn, and the verdicts compare them round by round,
                    so that the machine's drift cancels out
  --order O         the configurations' turns from round to round: random
                    (the default; its seed is recorded) or abba
  --seed N          the random order's seed, to replay a session's order
  --backend B       draw with x11 or wayland; without it $DRAWBENCH_BACKEND
                    says, else Wayland where a Wayland display's socket
                    exists ($WAYLAND_DISPLAY, or wayland-0 in
                    $XDG_RUNTIME_DIR) and this build has it, else X11
  --store PATH      the results store (default
                    $XDG_DATA_HOME/drawbench/results.sqlite, or
                    ~/.local/share/drawbench/results.sqlite)
  --no-save         do not save this run in the store
  -l, --list        list the tests (id, button, caption, group, kind), or
                    those named, and exit
  -V, --version     show the version and exit
  -h, --help        show this help and exit

Every finished run is saved in the results store, with its machine,
settings and every sample. The commands read and fill the store:
  history           the stored runs, newest first: id, time, host, X server,
                    placement, tests, rounds, and the geometric mean of the
                    tests' median us per cycle; -n, --limit N lines (default
                    20, 0 for all); --format table, json or csv
  export RUN        a stored run as this program's JSON (the default) or CSV
  import FILE...    adds the runs of JSON reports, made here or elsewhere;
                    a run already stored is stored once
  report [RUN]...   one self-contained HTML file: each run's machine, per
                    test the median with its interval and the verdict
                    against the baseline (the oldest selected run, or
                    --baseline RUN), charts per group, a trend per test over
                    this host's runs, and every warning. Default selection:
                    the latest run of every host and this host's latest
                    --limit runs (default 5)
  serve             for a comparison session's use, not for people: keeps
                    the window open and runs tests as the session asks
                    over standard input and output
RUN is a run id (or 4 or more of its first digits), last or previous.
Each command also takes --store PATH. The options may come before the
command as well as after it. In the history, "15!2" says that 2 of the 15
tests raised or have no figure.

The report and the chart are written whole or not at all: an interrupted or
refused run leaves earlier files as they were. Progress, with the time left
as the rounds so far predict it, goes to stderr when it is a terminal and
TERM is set and not "dumb".

Exit status: 0 when every test ran; 1 when a test raised (its row holds the
message, the other tests still ran); 2 on bad input or without an X display
(nothing was run); 3 when a test has no figure because its window was not
fully shown; 4 when the report or chart could not be written, or the run
could not be saved; 5 when a comparison session lost a configuration
(what was measured until then is reported, marked incomplete). The
commands exit 0 when done; 2 on bad input, a run that is not stored, or a
file that is not a results store or is damaged (it is never written to);
4 when their output (--output or standard output) could not be written. import exits 2 when a file was refused,
after importing the others.

Examples:
  drawbench-batch
  drawbench-batch --format json --output before.json
  drawbench-batch --compare before.json --chart after.svg
  drawbench-batch counter Button15 --counter 20000
  drawbench-batch --cpu apart --min-time 50 growing
  drawbench-batch --compare last
  drawbench-batch -C name=xvfb,display=:1 -C name=xorg,display=:0 -r 20
  drawbench-batch -C name=old,build=../old/build/batch/drawbench-batch -C name=new
  drawbench-batch history --limit 5
  drawbench-batch report --output report.html
)";
}

}  // namespace batch
