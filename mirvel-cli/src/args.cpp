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
    Args args;
    Statements& prog = args.prog;
    // First every argument is checked, and each statement's place and length
    // noted, so that a failure copies nothing.
    prog.starts = std::make_unique_for_overwrite<const char*[]>(argv.size());
    const auto lengths = std::make_unique_for_overwrite<std::size_t[]>(argv.size());
    std::size_t count = 0;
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
            prog.starts[count] = arg.data();
            lengths[count] = arg.size();
            count += 1;
            bytes += arg.size() + 1;
        }
    }
    if (help) return EarlyExit{help_text(name), "", 0};
    // The system lays out a program's arguments one after the other, each
    // ending in a NUL: a run of statements that lie so is copied at once.
    prog.text = std::make_unique_for_overwrite<char[]>(bytes);
    prog.count = count;
    char* at = prog.text.get();
    for (std::size_t k = 0; k < count;) {
        const auto begin = reinterpret_cast<std::uintptr_t>(prog.starts[k]);
        std::size_t end = k + 1;
        std::uintptr_t next = begin + lengths[k] + 1;
        while (end < count && reinterpret_cast<std::uintptr_t>(prog.starts[end]) == next) {
            next += lengths[end] + 1;
            ++end;
        }
        std::memcpy(at, prog.starts[k], next - begin);
        for (; k < end; ++k) {
            prog.starts[k] = at + (reinterpret_cast<std::uintptr_t>(prog.starts[k]) - begin);
        }
        at += next - begin;
    }
    return args;
}

}  // namespace mirvel::cli
