#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "args.hpp"
#include "mirvel/evaluator.hpp"
#include "output.hpp"
#include "report/failure.hpp"
#include "report/handler.hpp"

namespace mirvel::cli {

namespace {

// Output that cannot be written is never success. A reader that has gone
// (EPIPE) asked for no more, so that case ends quietly.
[[noreturn]] void stdout_failed() {
    const int error = errno;
    if (error != EPIPE) {
        std::string line = "mirvel_cli: cannot write to standard output: ";
        line += std::strerror(error);
        line += '\n';
        support::write_all(STDERR_FILENO, line);
    }
    std::_Exit(1);
}

void write_stdout(std::string_view text) {
    if (!support::write_all(STDOUT_FILENO, text)) stdout_failed();
}

// Returns the statements, or ends the process with the help text or an argument error.
Args read_args(std::span<const char* const> argv) {
    auto read = parse_args(argv);
    if (auto* args = std::get_if<Args>(&read)) return std::move(*args);
    const auto& early = std::get<EarlyExit>(read);
    if (!early.out.empty()) write_stdout(early.out);
    support::write_all(STDERR_FILENO, early.err);
    std::_Exit(early.status);
}

}  // namespace

std::expected<void, report::Failure> main(std::span<const char* const> argv) {
    if (auto installed = report::install(); !installed) return installed;
    const Args args = read_args(argv);
    if (args.prog.empty()) {
        write_stdout(
            "\x1b[91mNo arguments supplied. Use '--help' to check how to use the "
            "program\x1b[39m\n");
        return {};
    }
    auto stack = Evaluator::eval(args.prog.packed());
    if (!stack) return std::unexpected(report::Failure(std::move(stack.error())));
    if (!support::write_stack_line(STDOUT_FILENO, *stack)) stdout_failed();
    return {};
}

}  // namespace mirvel::cli

int main(int argc, char** argv) {
    mirvel::support::prepare_standard_streams();
    const auto result =
        mirvel::cli::main(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
    if (!result) {
        // In pieces through a fixed buffer: under a memory limit, the report
        // needs no room beyond its message. Nothing changes the status now.
        mirvel::support::FdOut err(STDERR_FILENO);
        err.put("Error: ");
        mirvel::report::write_long_form(err, result.error(), mirvel::report::SourceFiles{});
        err.put('\n');
        err.flush();
        return 1;
    }
    return 0;
}
