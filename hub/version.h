// The version the hub's programs report (varnok, ostrel and hubtool, each
// with --version).
#pragma once

namespace hub {

inline constexpr const char* HUB_VERSION = "2.0";

}  // namespace hub
