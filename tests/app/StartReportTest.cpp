/*
 * Checks the advice printed when a port cannot be listened on, and how the service unit behind the
 * program is recognised. serviceOptionsOf() works from a unit name and
 * serviceOptionsOfRuntimeDirectory() from a directory; both give the unit and its options file, or
 * nothing for a name that does not fit. reportListenFailure() takes such a result and, when there
 * is one, ends its advice with the file to edit and the unit to restart.
 */
#include "app/ServiceOptions.h"
#include "app/StartReport.h"

#include "net/Acceptor.h"

#include <QHostAddress>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace velmora::app {
namespace {

// A reason other than kNotPermitted; its words pass unchanged into the line.
const std::string kInUse = "The bound address is already in use";

// Without a service the advice stops at the option to change. An address is passed just by the
// case in which the address itself is refused.
std::string failureLine(uint16_t port, const std::string& reason, const std::optional<ServiceOptions>& service,
                        const std::optional<QHostAddress>& address = std::nullopt) {
    std::ostringstream log;
    reportListenFailure(log, "TCP port", "--port N", port, address, reason, service);
    return log.str();
}

TEST(ListenFailureReport, ThePrivilegeHintGoesWithARefusalForPrivilegeAloneOnAnyPort) {
    struct Case {
        uint16_t port;
        std::string reason;
        std::string line;
    };
    // Port 23 appears with both reasons, to show that the reason decides on the privilege hint and
    // not the low port number.
    const Case cases[] = {
        {23, net::Acceptor::kNotPermitted,
         "cannot listen on TCP port 23: Permission denied; ports below 1024 need root or CAP_NET_BIND_SERVICE, or "
         "choose another port with --port N\n"},
        // Root on a port that another server holds: privilege is not the matter.
        {23, kInUse,
         "cannot listen on TCP port 23: " + kInUse +
             "; is another server on it? stop it, or choose another port with --port N\n"},
        {2323, kInUse,
         "cannot listen on TCP port 2323: " + kInUse +
             "; is another server on it? stop it, or choose another port with --port N\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureLine(c.port, c.reason, std::nullopt), c.line) << c.reason;
    }
}

TEST(ListenFailureReport, UnderTheServiceItNamesTheFileWhoseVelmoraOptsSetThePortAndTheRestart) {
    const ServiceOptions service{"velmora", "/etc/default/velmora"};
    EXPECT_EQ(failureLine(23, kInUse, service),
              "cannot listen on TCP port 23: " + kInUse +
                  "; is another server on it? stop it, or choose another port with --port N in VELMORA_OPTS in "
                  "/etc/default/velmora, then systemctl restart velmora\n");
    // An instance keeps its @ in the unit to restart, while the name of its file has a dash there.
    const ServiceOptions instance{"velmora@parport1", "/etc/default/velmora-parport1"};
    EXPECT_EQ(failureLine(23, net::Acceptor::kNotPermitted, instance),
              "cannot listen on TCP port 23: Permission denied; ports below 1024 need root or CAP_NET_BIND_SERVICE, "
              "or choose another port with --port N in VELMORA_OPTS in /etc/default/velmora-parport1, then "
              "systemctl restart velmora@parport1\n");
    const std::string foreign = failureLine(2323, "The address is not available", service, QHostAddress("203.0.113.7"));
    // The addresses offered depend on the machine, so the text is matched before and after them
    // and not as a whole.
    EXPECT_NE(foreign.find("203.0.113.7 is not an address of this machine: give --listen one of "), std::string::npos)
        << foreign;
    EXPECT_NE(foreign.find(", or leave --listen out to listen on every address in VELMORA_OPTS in "
                           "/etc/default/velmora, then systemctl restart velmora\n"),
              std::string::npos)
        << foreign;
}

TEST(ServiceOptions, ThePackagesUnitsAndTheirInstancesHaveTheirFileAndNoOtherUnitHasOne) {
    struct Case {
        const char* unitName;
        std::optional<ServiceOptions> options;
    };
    // What follows the @ is joined to the file name with a dash and keeps its own dashes:
    // velmora@i2c-1 gives velmora-i2c-1. An empty instance, another unit type such as .socket, and
    // a name that merely begins with velmora give nothing.
    const Case cases[] = {
        {"velmora.service", ServiceOptions{"velmora", "/etc/default/velmora"}},
        {"velmora@parport1.service", ServiceOptions{"velmora@parport1", "/etc/default/velmora-parport1"}},
        {"velmora@i2c-1.service", ServiceOptions{"velmora@i2c-1", "/etc/default/velmora-i2c-1"}},
        {"velmora@.service", std::nullopt},
        {"velmora-restart@velmora.service", std::nullopt},
        {"velmora.socket", std::nullopt},
        {"gnome-terminal-server.service", std::nullopt},
        {"user@1000.service", std::nullopt},
        {"session-3.scope", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<ServiceOptions> options = serviceOptionsOf(c.unitName);
        // Fatal, because the lines below dereference c.options on the strength of this match.
        ASSERT_EQ(options.has_value(), c.options.has_value()) << c.unitName;
        if (options) {
            EXPECT_EQ(options->unit, c.options->unit) << c.unitName;
            EXPECT_EQ(options->file, c.options->file) << c.unitName;
        }
    }
}

// What a container's systemd that shows no control group leaves to know the unit by.
TEST(ServiceOptions, ThePackagesRuntimeDirectoriesNameTheirUnitAndNoOtherDirectoryDoes) {
    struct Case {
        const char* directory;
        std::optional<ServiceOptions> options;
    };
    // The way back from a directory: the first dash after velmora separates the instance, so
    // velmora-i2c-1 becomes velmora@i2c-1. A dash with nothing after it, a further path level,
    // extra letters and a place outside /run give nothing.
    const Case cases[] = {
        {"/run/velmora", ServiceOptions{"velmora", "/etc/default/velmora"}},
        {"/run/velmora-parport1", ServiceOptions{"velmora@parport1", "/etc/default/velmora-parport1"}},
        {"/run/velmora-i2c-1", ServiceOptions{"velmora@i2c-1", "/etc/default/velmora-i2c-1"}},
        {"/run/velmora-", std::nullopt},
        {"/run/velmora/sub", std::nullopt},
        {"/run/velmorax", std::nullopt},
        {"/run/user/1000", std::nullopt},
        {"/tmp/velmora", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<ServiceOptions> options = serviceOptionsOfRuntimeDirectory(c.directory);
        // Stops at the first case that disagrees; the directory printed with it tells which one.
        ASSERT_EQ(options.has_value(), c.options.has_value()) << c.directory;
        if (options) {
            EXPECT_EQ(options->unit, c.options->unit) << c.directory;
            EXPECT_EQ(options->file, c.options->file) << c.directory;
        }
    }
}

}  // namespace
}  // namespace velmora::app
