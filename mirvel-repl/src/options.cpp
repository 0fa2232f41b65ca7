#include "options.hpp"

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
