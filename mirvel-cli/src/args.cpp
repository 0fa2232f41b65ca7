#include "args.hpp"

#include <cstring>
#include <string_view>
#include <vector>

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
    return support::shown(name);
}

namespace {

// The length of a C string, and whether it is valid UTF-8. Most arguments
// are short and ASCII: those take one pass over their bytes here.
[[gnu::always_inline]] inline std::size_t checked_length(const char* s, bool& valid) {
    for (std::size_t n = 0; n < 16; ++n) {
        // One compare per byte of ASCII: NUL and the bytes from 0x80 on
        // both leave the range 1..0x7F.
        const auto c = static_cast<unsigned char>(s[n]);
        if (static_cast<unsigned char>(c - 1) >= 0x7F) [[unlikely]] {
            if (c != 0) break;
            valid = true;
            return n;
        }
    }
    const std::size_t n = std::strlen(s);
    valid = support::is_valid_utf8(std::string_view(s, n));
    return n;
}

}  // namespace

std::variant<Args, EarlyExit> parse_args(std::span<const char* const> argv) {
    const std::string name = program_name(argv.empty() ? "mirvel_cli" : argv[0]);
    // First every argument is checked, so that a failure copies nothing.
    // The system lays out a program's arguments one after the other, each
    // ending in a NUL: the statements that lie so make one run, copied at
    // once, and a run ends only where one does not follow the last (after
    // the "--" that ends the options, or in an argument vector made by hand).
    std::vector<std::string_view> runs;  // all but the last
    const char* run = nullptr;           // the last run, from here to `run_end`
    const char* run_end = nullptr;
    std::size_t count = 0;
    bool options_ended = false;
    bool help = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        bool valid = false;
        const std::string_view arg(argv[i], checked_length(argv[i], valid));
        if (!valid) {
            return argument_error("Argument is not valid UTF-8: " + support::shown(arg) + "\n",
                                  name);
        }
        if (!options_ended && (arg == "help" || arg == "--help")) {
            help = true;
        } else if (!options_ended && arg.starts_with('-')) {
            if (arg == "--") {
                options_ended = true;
            } else if (help) {
                return argument_error("Trailing arguments are not allowed after `help`.", name);
            } else {
                return argument_error("Unrecognized argument: " + support::shown(arg) + "\n", name);
            }
        } else {
            if (arg.data() != run_end) {
                if (run != nullptr) runs.emplace_back(run, static_cast<std::size_t>(run_end - run));
                run = arg.data();
            }
            run_end = arg.data() + arg.size() + 1;
            count += 1;
        }
    }
    if (help) return EarlyExit{help_text(name), "", 0};
    if (run != nullptr) runs.emplace_back(run, static_cast<std::size_t>(run_end - run));
    std::size_t bytes = 0;
    for (const std::string_view piece : runs) bytes += piece.size();
    Args args;
    args.prog.text = std::make_unique_for_overwrite<char[]>(bytes);
    args.prog.count = count;
    args.prog.bytes = bytes;
    char* at = args.prog.text.get();
    for (const std::string_view piece : runs) {
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }
    return args;
}

}  // namespace mirvel::cli
