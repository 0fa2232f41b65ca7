#include "report/crash_report.hpp"

#include "report/colour.hpp"
#include "text.hpp"

namespace mirvel::report {

void write_crash_head(support::Out& out, const Crash& crash) {
    put_coloured(out, colour::crash_header, "The application panicked (crashed).");
    out.put("\nMessage:  ");
    put_colour(out, colour::crash_message);
    if (crash.message) {
        support::put_shown(out, *crash.message);
    } else {
        out.put("<non string panic payload>");
    }
    put_colour(out, colour::reset);
    out.put("\nLocation: ");
    if (crash.position) {
        put_location(out, crash.position->file, crash.position->line);
    } else {
        out.put("<unknown>");
    }
}

void write_crash_tail(support::Out& out, BacktraceLevel level, const Backtrace* backtrace,
                      bool filtering, const SnippetSource& snippets) {
    write_closing(out, backtrace, level, filtering, snippets);
    out.put('\n');
}

std::string crash_report(const Crash& crash, BacktraceLevel level, const Backtrace* backtrace,
                         bool filtering, const SnippetSource& snippets) {
    std::string text;
    support::StringOut out(text);
    write_crash_head(out, crash);
    write_crash_tail(out, level, backtrace, filtering, snippets);
    return text;
}

}  // namespace mirvel::report
