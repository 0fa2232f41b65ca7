// Report formatting on arbitrary messages and made-up frame lists: the input
// split at NUL bytes into a message and then name, file, line triples.
//
// Invariants: no sanitizer trips; the section starts with its 80-column
// header after its two blanks; every hidden-frames field is 80 characters
// wide; the long form and the crash report end as they must; and no control
// byte from the input reaches the text: only line feeds and our own colours.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "output.hpp"
#include "report/backtrace.hpp"
#include "report/crash_report.hpp"
#include "report/failure.hpp"
#include "text.hpp"

namespace {

using mirvel::fuzz::fail;
using mirvel::fuzz::has_foreign_control;
using mirvel::fuzz::split_at_nul;

using namespace mirvel::report;

std::optional<std::string_view> present(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// Snippet lines from the input itself, so that their escaping is fuzzed too.
class PieceSnippets final : public SnippetSource {
 public:
    explicit PieceSnippets(const std::vector<std::string>& p) : pieces(p) {}
    bool read(std::string_view, std::uint32_t line, Snippet& into) const override {
        into.first = line > 2 ? line - 2 : 1;
        into.count = 0;
        for (std::size_t k = 0; k < Snippet::max_lines && k < pieces.size(); ++k) {
            const std::string& text = pieces[(line + k) % pieces.size()];
            Snippet::Line& l = into.lines[into.count++];
            l.size = std::min(text.size(), Snippet::line_capacity);
            l.cut = text.size() > Snippet::line_capacity;
            text.copy(l.bytes.data(), l.size);
        }
        return into.count > 0;
    }

 private:
    const std::vector<std::string>& pieces;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> pieces = split_at_nul(data, size);
    const std::string& message = pieces[0];
    std::vector<Frame> frames;
    for (std::size_t i = 1; i + 2 < pieces.size(); i += 3) {
        Frame f{present(pieces[i]), present(pieces[i + 1]), std::nullopt};
        if (!pieces[i + 2].empty()) f.line = static_cast<std::uint8_t>(pieces[i + 2][0]);
        frames.push_back(f);
    }
    const Backtrace bt{frames, frames.size() + (size % 3)};
    const PieceSnippets snippets(pieces);

    for (const auto level : {BacktraceLevel::On, BacktraceLevel::Full}) {
        for (const bool filtering : {true, false}) {
            std::string section;
            mirvel::support::StringOut out(section);
            write_backtrace_section(out, bt, level, filtering, snippets);
            if (!section.starts_with("  ")) fail("indentation");
            if (mirvel::support::char_count(section.substr(2, section.find('\n') - 2)) != 80) {
                fail("header width");
            }
            // Hidden-frames fields: between the colour and its reset, 80 characters.
            for (std::size_t at = section.find("\x1b[96m"); at != std::string::npos;
                 at = section.find("\x1b[96m", at + 1)) {
                const std::size_t end = section.find("\x1b[0m", at);
                if (mirvel::support::char_count(section.substr(at + 5, end - at - 5)) != 80) {
                    fail("hidden width");
                }
            }
            if (has_foreign_control(section)) fail("control byte in the backtrace section");
        }
    }

    auto store = std::make_unique<FrameStore>();
    for (const Frame& f : frames) store->add(f.name, f.file, f.line);
    const Failure failure(mirvel::EvaluatorError(mirvel::EvaluatorError::UndefinedWord{message}),
                          Location{message, 1, 1}, BacktraceLevel::On, true, std::move(store));
    const std::string text = long_form(failure, snippets);
    if (!text.starts_with("\n   0: \x1b[91m")) fail("long form start");
    if (!text.ends_with("to include source snippets.")) fail("long form end");
    if (has_foreign_control(text)) fail("control byte in the long form");
    const std::string crash = crash_report({message, CrashPosition{message, 1}},
                                           BacktraceLevel::Full, &bt, true, snippets);
    if (!crash.ends_with("to disable frame filtering.\n")) fail("crash report end");
    if (has_foreign_control(crash)) fail("control byte in the crash report");
    return 0;
}
