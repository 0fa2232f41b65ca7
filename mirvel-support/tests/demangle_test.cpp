// Frame names from linkage names: the qualified name without its parameter list.

#include "report/demangle.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using mirvel::report::frame_name;
using mirvel::report::max_mangled_length;

// Inputs are the symbols g++ 12 gave for small examples (read with nm).
TEST(Demangle, shows_the_qualified_name_without_parameters) {
    struct Case {
        const char* symbol;
        std::string_view shown;
    };
    const Case cases[] = {
        // operator() of a const member: the qualifier goes with the parameters.
        {"_ZNKSt8functionIFiiEEclEi", "std::function<int (int)>::operator()"},
        {"_Znwm", "operator new"},
        {"_ZdlPvm", "operator delete"},
        {"_ZN3BignwEm", "Big::operator new"},
        {"_ZNK4ConvcviEv", "Conv::operator int"},
        {"_ZN4ConvcvPbEv", "Conv::operator bool*"},
        // decltype(auto) and auto return types are no part of the name.
        {"_Z4pickIiEDcRT_", "pick<int>"},
        {"_Z5laterIiEDaT_", "later<int>"},
        {"_ZZ4makevENKUliE_clEi", "make()::{lambda(int)#1}::operator()"},
        {"_Z5twiceIiET_S0_", "twice<int>"},
        {"_ZNSt6vectorIiSaIiEE9push_backEOi", "std::vector<int, std::allocator<int> >::push_back"},
        {"_ZNSo5flushEv", "std::ostream::flush"},
        {"_ZN12_GLOBAL__N_16hiddenEi", "(anonymous namespace)::hidden"},
        {"_ZN5outer5inner1K3runERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
         "outer::inner::K::run"},
        // Clone suffixes of split or specialised copies are dropped.
        {"_ZN12_GLOBAL__N_19cold_pathEi.cold", "(anonymous namespace)::cold_path"},
        {"_ZN3foo3barEv.constprop.0.isra.0", "foo::bar"},
        // Not mangled, or not demangled: shown as it is.
        {"main", "main"},
        {"__libc_start_call_main", "__libc_start_call_main"},
        {"_Z", "_Z"},
        {"_ZX", "_ZX"},
        {"", ""},
    };
    std::array<char, 256> buffer{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(frame_name(c.symbol, buffer), c.shown);
    }
}

// `_ZN1a1a...1a1fEv` (`a::a::...::a::f`) of exactly `length` characters.
std::string nested_name(std::size_t length) {
    std::string name = "_ZN";
    const std::string last = length % 2 == 0 ? "2fgEv" : "1fEv";
    while (name.size() + last.size() < length) name += "1a";
    return name + last;
}

TEST(Demangle, names_past_the_limits_are_shown_mangled) {
    std::array<char, 4096> buffer{};
    const std::string longest = nested_name(max_mangled_length);
    ASSERT_EQ(longest.size(), max_mangled_length);
    const std::string_view shown = frame_name(longest.c_str(), buffer);
    EXPECT_TRUE(shown.starts_with("a::a::a::")) << shown;
    EXPECT_TRUE(shown.ends_with("a::a::fg")) << shown;

    const std::string too_long = nested_name(max_mangled_length + 1);
    ASSERT_EQ(too_long.size(), max_mangled_length + 1);
    EXPECT_EQ(frame_name(too_long.c_str(), buffer), too_long);

    // A result that does not fit the caller's buffer.
    std::array<char, 19> small{};
    EXPECT_EQ(frame_name("_ZNSo5flushEv", small), "std::ostream::flush");
    std::array<char, 18> smaller{};
    EXPECT_EQ(frame_name("_ZNSo5flushEv", smaller), "_ZNSo5flushEv");
}

}  // namespace
