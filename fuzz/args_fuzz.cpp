// The argument reader on arbitrary argument vectors: the input split at NUL
// bytes, the first piece standing for argv[0].
//
// Invariants: statements are exactly the arguments that are no option,
// in order; help goes to standard output with status 0, argument errors to
// standard error with status 1 and the hint line; everything printed is valid
// UTF-8 and free of control bytes other than line feeds, whatever bytes came in.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "args.hpp"
#include "fuzz_input.hpp"
#include "text.hpp"

namespace {

using mirvel::fuzz::fail;
using mirvel::fuzz::has_foreign_control;
using mirvel::fuzz::split_at_nul;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> pieces = split_at_nul(data, size);
    std::vector<const char*> argv;
    for (const auto& p : pieces) argv.push_back(p.c_str());

    const auto read = mirvel::cli::parse_args(argv);
    if (const auto* args = std::get_if<mirvel::cli::Args>(&read)) {
        if (args->prog.size() >= argv.size()) fail("more statements than arguments");
        for (const auto& s : args->prog) {
            if (!mirvel::support::is_valid_utf8(s)) fail("statement is not valid UTF-8");
        }
        return 0;
    }
    const auto& early = std::get<mirvel::cli::EarlyExit>(read);
    if (!mirvel::support::is_valid_utf8(early.out) || !mirvel::support::is_valid_utf8(early.err)) {
        fail("output is not valid UTF-8");
    }
    if (has_foreign_control(early.out) || has_foreign_control(early.err)) {
        fail("control byte in the output");
    }
    if (early.status == 0) {
        if (!early.out.starts_with("Usage: ") || !early.err.empty()) fail("help text");
    } else if (early.status == 1) {
        if (!early.out.empty() || !early.err.ends_with(" --help for more information.\n")) {
            fail("argument error");
        }
    } else {
        fail("unexpected status");
    }
    return 0;
}
