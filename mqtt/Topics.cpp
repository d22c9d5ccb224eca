/*
 * Builds a board's topic names on one base string and reads command topics back into a kind and a
 * number. The constructor rejects ids and prefixes that would change the topic structure, so the
 * builders only join strings and insert the numbers as given. parseCommand undoes the set-topic
 * builders: it strips the base and "/set", splits the rest at the first slash and checks the
 * number against the range of its kind.
 */
#include "mqtt/Topics.h"

#include <algorithm>
#include <stdexcept>

namespace velmora::mqtt {

namespace {

constexpr std::size_t kLongestId = 64;
constexpr std::size_t kLongestLoggedTopic = 120;

bool isIdCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A decimal number 1..highest with no sign, no leading zero, no spaces.
std::optional<int> levelNumber(const std::string& level, int highest) {
    // The length limit keeps stoi from overflowing: for a highest of 64 two digits pass, so "100"
    // ends here and "65" at the comparison below. Refusing a leading '0' rules out 0 itself and
    // second spellings such as "07".
    if (level.empty() || level.size() > std::to_string(highest).size() || level[0] == '0' ||
        !std::all_of(level.begin(), level.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int number = std::stoi(level);
    return number <= highest ? std::optional<int>(number) : std::nullopt;
}

// "17-64": the numbers from first to last.
std::string span(int first, int last) { return std::to_string(first) + "-" + std::to_string(last); }

}  // namespace

const char* chipLevel(hardware::HardwareChange::Kind chip) {
    using Kind = hardware::HardwareChange::Kind;
    // Every kind but the two named here yields "converter".
    return chip == Kind::ExpanderAnswered ? "expander" : chip == Kind::DacAnswered ? "dac" : "converter";
}

bool isValidDeviceId(const std::string& id) {
    // all_of is true for an empty string, hence the separate test for it.
    return !id.empty() && id.size() <= kLongestId && std::all_of(id.begin(), id.end(), isIdCharacter);
}

bool isValidDiscoveryPrefix(const std::string& prefix) {
    // A slash at either end, or two in a row, would make an empty topic level.
    if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos ||
        prefix.size() > 2 * kLongestId) {
        return false;
    }
    return std::all_of(prefix.begin(), prefix.end(), [](char c) { return isIdCharacter(c) || c == '/'; });
}

std::string defaultDeviceId(const std::string& hostName, const std::string& busName) {
    std::string host = hostName.empty() ? std::string("localhost") : hostName;
    std::replace_if(
        host.begin(), host.end(), [](char c) { return !isIdCharacter(c); }, '-');
    const std::string tail = "-" + busName;
    // The host name gives way and the bus name stays whole: for the bus "can0" the tail takes 5
    // characters and "velmora-" 8, which leaves 51 of the 64 for the host.
    const std::size_t room = kLongestId - std::string("velmora-").size() - tail.size();
    return "velmora-" + host.substr(0, room) + tail;
}

std::string printableTopic(const std::string& topic) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Cut before escaping, so the limit counts bytes of the topic; the text can grow to four times
    // that.
    const std::string shown = topic.substr(0, kLongestLoggedTopic);
    std::string text;
    for (const char c : shown) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned they fail the second. Both ways they are escaped.
        if (c >= 0x20 && c <= 0x7E) {
            text += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            text += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
        }
    }
    return topic.size() > kLongestLoggedTopic ? text + "..." : text;
}

// Members are initialised in the order of their declaration, so base_ copies deviceId before
// deviceId_ moves it away. The checks in the body therefore look at the members, not the emptied
// parameters.
Topics::Topics(std::string deviceId, std::string discoveryPrefix)
    : base_("velmora/" + deviceId + "/"),
      deviceId_(std::move(deviceId)),
      prefix_(std::move(discoveryPrefix)),
      availability_(base_ + "availability") {
    if (!isValidDeviceId(deviceId_)) {
        throw std::invalid_argument("not a device id: " + printableTopic(deviceId_));
    }
    if (!isValidDiscoveryPrefix(prefix_)) {
        throw std::invalid_argument("not a discovery prefix: " + printableTopic(prefix_));
    }
}

Topics Topics::withDeviceId(std::string deviceId) const {
    Topics topics(std::move(deviceId), prefix_);
    topics.availability_ = availability_;
    return topics;
}

std::string Topics::relayState(int channel) const { return base_ + "relay/" + std::to_string(channel) + "/state"; }
std::string Topics::relaySet(int channel) const { return base_ + "relay/" + std::to_string(channel) + "/set"; }
std::string Topics::dac(int setting) const { return base_ + "dac/" + std::to_string(setting); }
std::string Topics::dacSet(int setting) const { return dac(setting) + "/set"; }
std::string Topics::analogOut(int converter) const { return base_ + "analog-out/" + std::to_string(converter); }
std::string Topics::analogOutSet(int converter) const { return analogOut(converter) + "/set"; }
std::string Topics::analogIn(int converter, int input) const {
    return base_ + "analog-in/" + std::to_string(converter) + "/" + std::to_string(input);
}
std::string Topics::console() const { return base_ + "console"; }
std::string Topics::busHealth(hardware::HardwareChange::Kind chip, int number) const {
    return base_ + "bus/" + chipLevel(chip) + "/" + std::to_string(number);
}

std::string Topics::discovery(const std::string& component, const std::string& objectId) const {
    return prefix_ + "/" + component + "/" + deviceId_ + "/" + objectId + "/config";
}

std::vector<std::string> Topics::commandFilters() const {
    return {base_ + "relay/+/set", base_ + "dac/+/set", base_ + "analog-out/+/set"};
}

ParsedTopic Topics::parseCommand(const std::string& topic) const {
    const std::string suffix = "/set";
    // The base ends in '/' and the suffix begins with one, so "velmora/ID/set" matches both by
    // sharing a slash. The length test turns it away before the subtraction for middle could wrap
    // below zero.
    if (topic.rfind(base_, 0) != 0 || topic.size() < base_.size() + suffix.size() ||
        topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return {std::nullopt, "not a command topic of this board"};
    }
    const std::string middle = topic.substr(base_.size(), topic.size() - base_.size() - suffix.size());
    const std::size_t slash = middle.find('/');
    if (slash == std::string::npos) {
        return {std::nullopt, "not a command topic of this board"};
    }
    const std::string kind = middle.substr(0, slash);
    // Everything after the first slash lands here, so a further level, as in "relay/17/x/set",
    // gives "17/x" and fails the digit check.
    const std::string level = middle.substr(slash + 1);
    if (kind == "relay") {
        const auto channel = levelNumber(level, kChannels);
        // Console channels are real numbers that merely take no commands, so they get their own
        // refusal: 5 is read-only, while 65 does not exist.
        if (channel && *channel < kFirstCommandChannel) {
            return {std::nullopt,
                    "channels " + span(1, kFirstCommandChannel - 1) + " belong to the console and are read-only here"};
        }
        if (!channel) {
            return {std::nullopt,
                    "no such channel: channels " + span(kFirstCommandChannel, kChannels) + " take commands"};
        }
        return {Command{Command::Kind::Relay, *channel}, {}};
    }
    if (kind == "dac") {
        const auto setting = levelNumber(level, kDacSettings);
        if (!setting) {
            return {std::nullopt, "no such DAC setting: settings " + span(1, kDacSettings) + " take commands"};
        }
        return {Command{Command::Kind::Dac, *setting}, {}};
    }
    if (kind == "analog-out") {
        const auto converter = levelNumber(level, kConverters);
        if (!converter) {
            return {std::nullopt, "no such analog output: outputs " + span(1, kConverters) + " take commands"};
        }
        return {Command{Command::Kind::AnalogOut, *converter}, {}};
    }
    return {std::nullopt, "not a command topic of this board"};
}

}  // namespace velmora::mqtt
