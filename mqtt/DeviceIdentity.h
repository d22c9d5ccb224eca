#pragma once

#include <string>

namespace velmora::mqtt {

// What a board is known by across renames of its host: 32 hex digits from
// the machine id (/etc/machine-id) and the bus, keyed so that the machine
// id itself never leaves the machine (machine-id(5) asks for that). Empty
// when the machine id is empty. The same machine and bus give the same key
// whatever the host is called; another bus or machine, another key.
std::string identityKey(const std::string& machineId, const std::string& busName);

}  // namespace velmora::mqtt
