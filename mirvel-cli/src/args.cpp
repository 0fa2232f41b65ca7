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
    // First every argument is checked and each statement's length noted in
    // the slot its place will take, so that a failure copies nothing and no
    // second table is made (a length is held as a pointer's bits).
    prog.starts = std::make_unique_for_overwrite<const char*[]>(argv.size());
    const auto length = [&](std::size_t k) -> std::size_t {
        return reinterpret_cast<std::uintptr_t>(prog.starts[k]);
    };
    std::size_t count = 0;
    std::size_t bytes = 0;
    std::size_t options_end = 0;  // where the "--" that ends the options stands, if any
    bool help = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        bool valid = false;
        const std::string_view arg(argv[i], checked_length(argv[i], valid));
        if (!valid) {
            return argument_error("Argument is not valid UTF-8: " + shown(arg) + "\n", name);
        }
        if (options_end == 0 && (arg == "help" || arg == "--help")) {
            help = true;
        } else if (options_end == 0 && arg.starts_with('-')) {
            if (arg == "--") {
                options_end = i;
            } else if (help) {
                return argument_error("Trailing arguments are not allowed after `help`.", name);
            } else {
                return argument_error("Unrecognized argument: " + shown(arg) + "\n", name);
            }
        } else {
            prog.starts[count] = reinterpret_cast<const char*>(std::uintptr_t{arg.size()});
            count += 1;
            bytes += arg.size() + 1;
        }
    }
    if (help) return EarlyExit{help_text(name), "", 0};
    // Every argument but that "--" is a statement. The system lays out a
    // program's arguments one after the other, each ending in a NUL: a run
    // of statements that lie so is copied at once.
    prog.text = std::make_unique_for_overwrite<char[]>(bytes);
    prog.count = count;
    char* at = prog.text.get();
    std::size_t i = 1;
    for (std::size_t k = 0; k < count;) {
        if (i == options_end) ++i;
        const char* const from = argv[i];
        const char* next = from;
        std::size_t end = k;
        while (end < count) {
            if (i == options_end) ++i;
            if (argv[i] != next) break;
            next += length(end) + 1;
            ++end;
            ++i;
        }
        std::memcpy(at, from, static_cast<std::size_t>(next - from));
        for (; k < end; ++k) {
            const std::size_t n = length(k);
            prog.starts[k] = at;
            at += n + 1;
        }
    }
    return args;
}

}  // namespace mirvel::cli
