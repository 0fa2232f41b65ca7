#include "options.hpp"

#include <charconv>

#include "display.hpp"
#include "mirvel/version.hpp"

namespace mirvel::repl {

namespace {

constexpr std::string_view help_text =
    "Usage: mirvel [OPTION...] [FILE...]\n"
    "\n"
    "Runs a Forth (subset) program from files, one statement a line, and prints\n"
    "the final stack; or, with no file and a terminal on standard input, starts\n"
    "an interactive session.\n"
    "\n"
    "Arguments:\n"
    "  FILE            a program file; - reads the program from standard input,\n"
    "                  as does no FILE when standard input is not a terminal\n"
    "\n"
    "Options:\n"
    "  -i              start the session after the files have run\n"
    "  --color=WHEN    colour the reports: always, never or auto (the default:\n"
    "                  on a terminal, unless NO_COLOR is set and not empty or\n"
    "                  TERM is dumb)\n"
    "  --trace[=PATH]  print each step of the run, with the stack after it, on\n"
    "                  standard error or into PATH (the session's .trace too)\n"
    "  --trace-lines=N print at most N lines of a run's trace (default 5000),\n"
    "                  then how many more steps it took\n"
    "  --help          display this help and exit\n"
    "  --version       display the version and exit\n"
    "  --              end of options: every later argument is a file\n";

EarlyExit argument_error(std::string text) {
    text = "mirvel: " + text + "\nRun mirvel --help for more information.\n";
    return EarlyExit{"", std::move(text), 1};
}

}  // namespace

std::variant<Options, EarlyExit> parse_options(std::span<const char* const> argv) {
    Options options;
    bool end_of_options = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string_view arg = argv[i];
        if (end_of_options || arg == "-" || !arg.starts_with('-')) {
            options.files.emplace_back(arg);
        } else if (arg == "--") {
            end_of_options = true;
        } else if (arg == "-i") {
            options.interactive = true;
        } else if (arg == "--help") {
            return EarlyExit{std::string(help_text), "", 0};
        } else if (arg == "--version") {
            return EarlyExit{"mirvel " MIRVEL_VERSION_STRING "\n", "", 0};
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg.starts_with("--trace=")) {
            // The path only after '=', so that --trace never takes a program file.
            const std::string_view path = arg.substr(8);
            if (path.empty()) return argument_error("--trace= needs a path: --trace=PATH");
            options.trace = true;
            options.trace_path = std::string(path);
        } else if (arg.starts_with("--trace-lines=")) {
            const std::string_view value = arg.substr(14);
            std::size_t n = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
                return argument_error("--trace-lines takes a number of lines, not '" +
                                      visible(value) + "'");
            }
            options.trace_lines = n;
        } else if (arg == "--trace-lines") {
            return argument_error("--trace-lines needs a value: --trace-lines=N");
        } else if (arg == "--color") {
            return argument_error("--color needs a value: --color=always, never or auto");
        } else if (arg.starts_with("--color=")) {
            const std::string_view when = arg.substr(8);
            if (when == "always") {
                options.colour = ColourChoice::Always;
            } else if (when == "never") {
                options.colour = ColourChoice::Never;
            } else if (when == "auto") {
                options.colour = ColourChoice::Auto;
            } else {
                return argument_error("--color takes always, never or auto, not '" + visible(when) +
                                      "'");
            }
        } else {
            return argument_error("unknown option '" + visible(arg) + "'");
        }
    }
    return options;
}

bool use_colours(ColourChoice choice, const char* no_color, const char* term,
                 bool stream_is_terminal) {
    if (choice != ColourChoice::Auto) return choice == ColourChoice::Always;
    if (no_color != nullptr && *no_color != '\0') return false;
    if (term != nullptr && std::string_view(term) == "dumb") return false;
    return stream_is_terminal;
}

}  // namespace mirvel::repl
