#pragma once
// What the floor benches share: core lists as taskset writes them, pinning the calling thread (and what it starts
// from then on), the machine's load, and the median and range of a row of ratios.

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace benchcores {

// The cores of a list such as "3", "3,5" or "8-11"; all cores when the text is empty.
inline cpu_set_t Cores(const std::string& list)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (list.empty()) {
        for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
        return set;
    }
    std::stringstream in(list);
    std::string part;
    while (std::getline(in, part, ',')) {
        const std::size_t dash = part.find('-');
        const int first = std::atoi(part.substr(0, dash).c_str());
        const int last = dash == std::string::npos ? first : std::atoi(part.substr(dash + 1).c_str());
        for (int i = first; i <= last && i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
    }
    return set;
}

// The calling thread, and the threads and processes it starts from here on, on these cores.
inline void RunOn(const cpu_set_t& cores) { ::sched_setaffinity(0, sizeof cores, &cores); }

inline std::string Env(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The 1, 5 and 15 minute load averages: the machine is shared, so every figure carries it.
inline std::string Load()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// "median (low-high)" of the ratios, two decimals.
inline std::string Spread(std::vector<double> ratios)
{
    if (ratios.empty()) return "-";
    std::sort(ratios.begin(), ratios.end());
    std::ostringstream out;
    out << std::fixed << std::setprecision(2) << ratios[ratios.size() / 2] << "x (" << ratios.front() << "-"
        << ratios.back() << ")";
    return out.str();
}

}  // namespace benchcores
