/*
 * Turns a VCD trace into the times of its bus transactions and the shortest SCL period inside
 * them. The header yields the ids of the two wires; the body is then replayed change by change
 * with both levels remembered, since an SDA edge is a start or a stop only while SCL is high.
 */
#include "tests/e2e/VcdTiming.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velmora::e2e {

BusTiming readBusTiming(const std::filesystem::path& vcd) {
    std::ifstream in(vcd);
    if (!in) throw std::runtime_error("cannot read trace " + vcd.string());

    std::string sclId, sdaId;
    std::string token;
    // Header: "$var wire 1 <id> <name> $end" until "$enddefinitions".
    while (in >> token && token != "$enddefinitions") {
        if (token != "$var") continue;
        std::string type, width, id, name;
        in >> type >> width >> id >> name;
        if (name == "scl") sclId = id;
        if (name == "sda") sdaId = id;
    }
    if (sclId.empty() || sdaId.empty()) throw std::runtime_error("no scl/sda wires in " + vcd.string());

    BusTiming timing;
    std::chrono::nanoseconds now{0};
    std::chrono::nanoseconds openedAt{0};
    bool open = false;
    bool risen = false;  // SCL rose since the transaction began
    std::chrono::nanoseconds lastRise{0};
    // An idle bus has both lines high.
    bool scl = true, sda = true;
    while (in >> token) {
        if (token[0] == '#') {
            // "#1500" sets the time to 1500 ns: the trace has to count in nanoseconds.
            now = std::chrono::nanoseconds(std::stoll(token.substr(1)));
            continue;
        }
        if (token[0] != '0' && token[0] != '1') continue;  // $dumpvars, $end and the like
        const bool level = token[0] == '1';
        const std::string id = token.substr(1);
        if (id == sclId) {
            if (open && !scl && level) {
                // Rises at 1000, 11000 and 20000 ns give periods of 10000 and 9000, and 9000 is
                // kept. The first rise has none before it to measure from.
                if (risen) timing.shortestSclPeriod = std::min(timing.shortestSclPeriod, now - lastRise);
                lastRise = now;
                risen = true;
            }
            scl = level;
        } else if (id == sdaId) {
            if (scl && sda && !level) {
                openedAt = now;
                open = true;
                risen = false;
            }
            // A stop whose start was not seen is passed over.
            if (scl && !sda && level && open) {
                timing.transactions.push_back({openedAt, now});
                open = false;
            }
            sda = level;
        }
    }
    return timing;
}

std::vector<BusTransaction> readTransactions(const std::filesystem::path& vcd) {
    return readBusTiming(vcd).transactions;
}

}  // namespace velmora::e2e
