#include "args.hpp"

#include "text.hpp"

namespace mirvel::cli {

namespace {

std::string help_text(std::string_view name) {
    std::string out = "Usage: ";
    out += name;
    out +=
        " [<statement...>]\n"
        "\n"
        "Forth (subset) Interpreter/Test Tool\n"
        "\n"
        "Positional Arguments:\n"
        "  statement         program statement\n"
        "\n"
        "Options:\n"
        "  --help            display usage information\n"
        "\n";
    return out;
}

EarlyExit argument_error(std::string text, std::string_view name) {
    text += "\nRun ";
    text += name;
    text += " --help for more information.\n";
    return EarlyExit{"", std::move(text), 1};
}

}  // namespace

std::string program_name(std::string_view argv0) {
    std::string_view last;
    bool found = false;
    std::size_t start = 0;
    while (start <= argv0.size()) {
        std::size_t end = argv0.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = argv0.size();
        const std::string_view part = argv0.substr(start, end - start);
        // Empty parts (doubled or trailing separators) and "." name nothing.
        if (!part.empty() && part != ".") {
            last = part;
            found = true;
        }
        start = end + 1;
    }
    const std::string_view name = found && last != ".." ? last : argv0;
    return shown(name);
}

std::variant<Args, EarlyExit> parse_args(std::span<const char* const> argv) {
    const std::string name = program_name(argv.empty() ? "mirvel_cli" : argv[0]);
    Args args;
    args.prog.reserve(argv.size());
    bool help = false;
    bool end_of_options = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string_view arg = argv[i];
        if (!is_valid_utf8(arg)) {
            return argument_error("Argument is not valid UTF-8: " + shown(arg) + "\n", name);
        }
        if (!end_of_options && (arg == "help" || arg == "--help")) {
            help = true;
        } else if (!end_of_options && arg.starts_with('-')) {
            if (arg == "--") {
                end_of_options = true;
            } else if (help) {
                return argument_error("Trailing arguments are not allowed after `help`.", name);
            } else {
                return argument_error("Unrecognized argument: " + shown(arg) + "\n", name);
            }
        } else {
            args.prog.emplace_back(arg);
        }
    }
    if (help) return EarlyExit{help_text(name), "", 0};
    return args;
}

}  // namespace mirvel::cli
