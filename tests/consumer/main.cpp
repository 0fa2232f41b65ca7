/*
 * Evaluates two programs given in parts, one as owned strings and one as views, prints their
 * stacks, and returns 0 only if a third fails with the expected message.
 */
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirvel/mirvel.hpp"

// Each form of eval, through the one header; the version the program was built against.
int main() {
    std::printf("mirvel %s\n", MIRVEL_VERSION_STRING);
    const std::vector<std::string> owned = {": sq dup * ;", "3 sq"};
    const std::vector<std::string_view> views = {"1 2 +", "dup"};
    for (const auto& stack :
         {mirvel::Evaluator::eval(owned), mirvel::Evaluator::eval(std::span(views))}) {
        if (!stack) return 1;
        std::printf("%s\n", mirvel::to_string(*stack).c_str());
    }
    // The first drop takes the 1, so the second finds nothing.
    const auto failed = mirvel::Evaluator::eval({"1", "drop drop"});
    if (failed) return 1;
    return mirvel::message(failed.error()) == "drop requires at least one data point on the stack"
               ? 0
               : 1;
}
