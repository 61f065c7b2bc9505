#include "bench/counted_output.h"

namespace kavrel::bench {

// msvcrt has no FILE* over a function; the figures taken under Wine are the
// phases' times, which need no count, and a pipe or thread in between would
// be work the program itself does not do.
counted_output::counted_output() : file_(stdout) {}

counted_output::~counted_output() { std::fflush(file_); }

std::optional<std::uint64_t> counted_output::bytes() const { return std::nullopt; }

}  // namespace kavrel::bench
