#pragma once

#include <string>

namespace casement {

// The per-process key every bridge call must carry: Z85 of 16 bytes from the operating
// system's random source, 20 characters. Ends the process through fatal() when the system
// has no randomness to give, since a guessable key would open the bridge to any script.
std::string generate_invoke_key();

}  // namespace casement
