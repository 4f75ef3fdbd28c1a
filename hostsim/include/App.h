#pragma once

namespace hostsim {

// The application the host acts as.
enum class App { AfterEffects, Premiere };

}  // namespace hostsim
