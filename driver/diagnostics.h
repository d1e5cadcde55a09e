// The numbered messages of the diagnostics. err and warning print them; the fuzzer checks every
// line it sees against them.
#pragma once

namespace korven {

inline constexpr const char* err_table[] = {
    "Syntax.",
    "Expected: ]",
    "Too many registers.",
    "Illegal register(s).",
    "Address out of range.",
    "Expected: PTR.",
    "Variable not defined.",
    "Label not defined.",  // reported by nothing; it keeps its number
    "Expected: Integer.",
    "Cannot move integer into segment register.",
};
inline constexpr unsigned kUnreported = 7;  // the entry that holds its place in the numbering
inline constexpr const char* warning_table[] = {"Overflow."};

}  // namespace korven
