#include <cstdio>
#include <string>
#include <vector>

#include "mirvel/evaluator.hpp"

int main() {
    const std::vector<std::string> prog = {": sq dup * ;", "3 sq"};
    const auto stack = mirvel::Evaluator::eval(prog);
    if (!stack) return 1;
    std::puts(mirvel::to_string(*stack).c_str());
    return mirvel::to_string(*stack) == "Stack: [9]" ? 0 : 1;
}
