#pragma once

#include <filesystem>

namespace kavrel::bench {

// Adds the certificate in the PEM file `pem` to the current user's "Root"
// store, the roots that the program's peer check (net/peer_check_windows)
// and Schannel trust. For a Wine prefix made for one benchmark run and
// thrown away after it: on Windows itself this would ask the user, and it
// trusts the authority for every program.
void add_trusted_root(const std::filesystem::path& pem);

}  // namespace kavrel::bench
