#include "args.hpp"

#include <cstdint>
#include <cstring>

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

namespace {

// The length of a C string, and whether it is valid UTF-8. Most arguments
// are short and ASCII: those take one pass over their bytes here.
[[gnu::always_inline]] inline std::size_t checked_length(const char* s, bool& valid) {
    for (std::size_t n = 0; n < 16; ++n) {
        const auto c = static_cast<unsigned char>(s[n]);
        if (c == 0) {
            valid = true;
            return n;
        }
        if (c >= 0x80) break;
    }
    const std::size_t n = std::strlen(s);
    valid = is_valid_utf8(std::string_view(s, n));
    return n;
}

}  // namespace

std::variant<Args, EarlyExit> parse_args(std::span<const char* const> argv) {
    const std::string name = program_name(argv.empty() ? "mirvel_cli" : argv[0]);
    // The system lays out a program's arguments one after the other, each
    // ending in a NUL: a run of statements that lie so is copied at once.
    struct Run {
        std::uintptr_t begin;
        std::size_t bytes;
        std::size_t first;  // the index of its first argument
        std::size_t count;
    };
    std::vector<Run> runs;
    Run run{0, 0, 0, 0};  // the run being gathered, while count is not 0
    std::size_t bytes = 0;
    bool help = false;
    bool end_of_options = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        bool valid = false;
        const std::string_view arg(argv[i], checked_length(argv[i], valid));
        if (!valid) {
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
            const auto at = reinterpret_cast<std::uintptr_t>(arg.data());
            if (run.count == 0 || run.first + run.count != i || run.begin + run.bytes != at) {
                if (run.count != 0) runs.push_back(run);
                run = {at, 0, i, 0};
            }
            run.bytes += arg.size() + 1;
            run.count += 1;
            bytes += arg.size() + 1;
        }
    }
    if (help) return EarlyExit{help_text(name), "", 0};
    if (run.count != 0) runs.push_back(run);
    Args args;
    Statements& prog = args.prog;
    prog.text = std::make_unique_for_overwrite<char[]>(bytes);
    for (const Run& r : runs) prog.count += r.count;
    prog.starts = std::make_unique_for_overwrite<const char*[]>(prog.count);
    char* at = prog.text.get();
    const char** start = prog.starts.get();
    for (const Run& r : runs) {
        std::memcpy(at, argv[r.first], r.bytes);
        for (std::size_t i = r.first; i < r.first + r.count; ++i) {
            *start++ = at + (reinterpret_cast<std::uintptr_t>(argv[i]) - r.begin);
        }
        at += r.bytes;
    }
    return args;
}

}  // namespace mirvel::cli
