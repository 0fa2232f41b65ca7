#include "report/colour.hpp"

namespace mirvel::report {

namespace {

constinit bool colours_on = true;

}  // namespace

void set_colours(bool on) noexcept { colours_on = on; }

bool colours() noexcept { return colours_on; }

}  // namespace mirvel::report
