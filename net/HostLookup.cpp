/*
 * Resolves host names through QHostInfo and hands the caller numeric text or a reason; the
 * receiver object made for a lookup decides whether its answer still arrives.
 */
#include "net/HostLookup.h"

#include "net/QtErrorText.h"

#include <QHostAddress>
#include <QHostInfo>

#include <utility>

namespace velmora::net {

HostLookup::HostLookup() = default;
HostLookup::~HostLookup() = default;

void HostLookup::lookUp(const std::string& name, Answer answer) {
    cancel();
    receiver_ = std::make_unique<QObject>();
    QHostInfo::lookupHost(
        QString::fromStdString(name), receiver_.get(), [answer = std::move(answer)](const QHostInfo& info) {
            std::vector<std::string> addresses;
            for (const QHostAddress& address : info.addresses()) {
                addresses.push_back(address.toString().toStdString());
            }
            std::string error;
            if (addresses.empty()) {
                // A lookup can report NoError and still list nothing; the fallback text gives the
                // caller a reason then too.
                error = info.error() == QHostInfo::NoError ? "no address" : qtErrorText(info.errorString());
            }
            answer(addresses, error);
        });
}

// Destroying the receiver makes Qt discard the pending result; with no lookup running this does
// nothing.
void HostLookup::cancel() { receiver_.reset(); }

bool HostLookup::isAddress(const std::string& host) { return !QHostAddress(QString::fromStdString(host)).isNull(); }

}  // namespace velmora::net
