#include "report/handler.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "report/colour.hpp"
#include "report/text.hpp"

namespace mirvel::report {

namespace {

// The one piece of process-wide state: whether the handler is in place.
std::atomic<bool> installed{false};

// Reached for an exception that nothing catches and for any direct call of
// std::terminate. Runs before the stack unwinds, so the crash point is still
// on it.
[[noreturn]] void on_terminate() noexcept {
    std::string what;
    bool has_text = false;
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what = e.what();
            has_text = true;
        } catch (...) {
        }
    }
    crash(has_text ? std::optional<std::string_view>(what) : std::nullopt, std::nullopt);
}

}  // namespace

std::expected<void, Failure> install(std::source_location where) {
    if (installed.exchange(true)) return std::unexpected(Failure(HandlerError::AlreadyInstalled, where));
    std::set_terminate(on_terminate);
    return {};
}

void panic(std::string_view message, std::source_location where) {
    crash(message, CrashPosition{where.file_name(), where.line()});
}

std::string crash_report(std::optional<std::string_view> message,
                         std::optional<CrashPosition> position, BacktraceLevel level) {
    std::string out;
    append_coloured(out, colour::crash_header, "The application panicked (crashed).");
    out += "\nMessage:  ";
    append_coloured(out, colour::crash_message, message.value_or("<non string panic payload>"));
    out += "\nLocation: ";
    if (position) {
        append_coloured(out, colour::location, position->file);
        out += ':';
        append_coloured(out, colour::location, std::to_string(position->line));
    } else {
        out += "<unknown>";
    }
    out += "\n\n";
    out += hint_section(level != BacktraceLevel::Off, level);
    out += '\n';
    return out;
}

void crash(std::optional<std::string_view> message, std::optional<CrashPosition> position) {
    // Whether the report reaches standard error or not, the status stays a
    // crash's: a reader that has gone must not turn it into a SIGPIPE death.
    std::signal(SIGPIPE, SIG_IGN);
    write_all(STDERR_FILENO, crash_report(message, position, crash_level()));
    std::_Exit(crash_status);
}

}  // namespace mirvel::report
