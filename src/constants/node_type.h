// The node kinds of a flow document, matched exactly (case and blank included).
#pragma once

#include <string>
#include <string_view>

namespace tulvar::constants {

using NodeType = std::string;

// Kept as string_view constants, so each compares directly with a NodeType string without building
// a copy.
inline constexpr std::string_view Start = "Start";
inline constexpr std::string_view End = "End";
inline constexpr std::string_view EndPoint = "EndPoint";
inline constexpr std::string_view Transform = "Transform";
inline constexpr std::string_view Router = "Router";
inline constexpr std::string_view Parallel = "Parallel";
inline constexpr std::string_view EndParallel = "EndParallel";
inline constexpr std::string_view ForNode = "ForNode";
inline constexpr std::string_view EndForNode = "EndForNode";
inline constexpr std::string_view WritePython = "WritePython";
// The only kind whose text holds a blank and differs from its constant's name, so a document must
// carry "Calc Python" with the space.
inline constexpr std::string_view CalcPython = "Calc Python";

}  // namespace tulvar::constants
