#include "tests/e2e/VcdTiming.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velmora::e2e {

std::vector<BusTransaction> readTransactions(const std::filesystem::path& vcd) {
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

    std::vector<BusTransaction> transactions;
    std::chrono::nanoseconds now{0};
    std::chrono::nanoseconds openedAt{0};
    bool open = false;
    bool scl = true, sda = true;
    while (in >> token) {
        if (token[0] == '#') {
            now = std::chrono::nanoseconds(std::stoll(token.substr(1)));
            continue;
        }
        if (token[0] != '0' && token[0] != '1') continue;  // $dumpvars, $end and the like
        const bool level = token[0] == '1';
        const std::string id = token.substr(1);
        if (id == sclId) {
            scl = level;
        } else if (id == sdaId) {
            if (scl && sda && !level) {
                openedAt = now;
                open = true;
            }
            if (scl && !sda && level && open) {
                transactions.push_back({openedAt, now});
                open = false;
            }
            sda = level;
        }
    }
    return transactions;
}

}  // namespace velmora::e2e
