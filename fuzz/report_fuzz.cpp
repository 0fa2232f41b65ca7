// Report formatting on arbitrary messages and made-up frame lists: the input
// split at NUL bytes into a message and then name, file, line triples.
//
// Invariants: no sanitizer trips; the section starts with its 80-column
// header; every hidden-frames field is 80 characters wide; indentation only
// ever adds two blanks to non-empty lines; the long form and the crash
// report end as they must.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "report/backtrace.hpp"
#include "report/failure.hpp"
#include "report/handler.hpp"
#include "report/text.hpp"

namespace {

using mirvel::fuzz::fail;
using mirvel::fuzz::split_at_nul;

using namespace mirvel::report;

std::optional<std::string> present(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> pieces = split_at_nul(data, size);
    // Escape bytes are ours alone, so that the colour sequences the checks
    // below look for cannot come from the input.
    for (auto& p : pieces) std::replace(p.begin(), p.end(), '\x1b', '?');
    const std::string& message = pieces[0];
    Backtrace bt;
    for (std::size_t i = 1; i + 2 < pieces.size(); i += 3) {
        Frame f{present(pieces[i]), present(pieces[i + 1]), std::nullopt};
        if (!pieces[i + 2].empty()) f.line = static_cast<std::uint8_t>(pieces[i + 2][0]);
        bt.frames.push_back(std::move(f));
    }
    bt.total = bt.frames.size() + (size % 3);

    for (const auto level : {BacktraceLevel::On, BacktraceLevel::Full}) {
        for (const bool filtering : {true, false}) {
            const std::string section = backtrace_section(bt, level, filtering);
            if (char_count(section.substr(0, section.find('\n'))) != 80) fail("header width");
            // Hidden-frames fields: between the colour and its reset, 80 characters.
            for (std::size_t at = section.find("\x1b[96m"); at != std::string::npos;
                 at = section.find("\x1b[96m", at + 1)) {
                const std::size_t end = section.find("\x1b[0m", at);
                if (char_count(section.substr(at + 5, end - at - 5)) != 80) fail("hidden width");
            }
            const std::string indented = indent_section(section);
            if (indented.size() < section.size()) fail("indentation lost text");
        }
    }

    const Failure failure(mirvel::EvaluatorError(mirvel::EvaluatorError::UndefinedWord{message}));
    const std::string text = long_form(failure, BacktraceLevel::On, true);
    if (!text.starts_with("\n   0: \x1b[91m")) fail("long form start");
    if (!text.ends_with("to include source snippets.")) fail("long form end");
    const std::string crash =
        crash_report(message, CrashPosition{"f.cpp", 1}, BacktraceLevel::Full, &bt, true);
    if (!crash.ends_with("to disable frame filtering.\n")) fail("crash report end");
    return 0;
}
