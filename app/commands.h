#pragma once

#include <string>

namespace kavrel {

// Downloads the video whose number was typed.
void method_av(const std::string& av);

// Downloads every video of one ranking list, chosen by an index into each of
// the ranking tables (list kind, zone, submission range, period), and says
// which positions of the list failed.
void method_rank(int a, int b, int c, int d);

}  // namespace kavrel
