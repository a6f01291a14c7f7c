// The log target of the runtime's own lines. The runtime belongs to vestrilo_base, so its lines
// carry that library's name, and a filter can raise or lower them apart from the launcher's
// core; the leading "vestrilo" keeps them inside VL_LOG's default "info,vestrilo=info".
#pragma once

#include <string_view>

namespace vestrilo::base::runtime::detail {

inline constexpr std::string_view kLogTarget = "vestrilo_base::runtime";

}  // namespace vestrilo::base::runtime::detail
