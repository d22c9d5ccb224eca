#include "mqtt/DeviceIdentity.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace velmora::mqtt {

std::string identityKey(const std::string& machineId, const std::string& busName) {
    const QByteArray machine = QByteArray::fromStdString(machineId).trimmed();
    if (machine.isEmpty()) {
        return {};
    }
    // As systemd's per-application ids: the machine id keys a hash of
    // what the application names, so the key tells nothing of the machine id.
    const QByteArray mac = QMessageAuthenticationCode::hash(QByteArray::fromStdString("velmora board on " + busName),
                                                            machine, QCryptographicHash::Sha256);
    return mac.left(16).toHex().toStdString();
}

}  // namespace velmora::mqtt
