#pragma once

namespace velmora::hardware {

// Who asked the hardware for what it did.
enum class ChangeSource {
    StartUp,  // a start-up, at the program's start or at the end of a connection
    Console,  // the console's client
    Mqtt,     // a command or a poll from the broker
    Page,     // the web page's controls
};

// One thing the hardware changed: a relay switched, a DAC setting or an
// analog output set, an analog input read to a new value.
struct HardwareChange {
    enum class Kind { Relay, DacSetting, AnalogOutput, AnalogInput };
    Kind kind = Kind::Relay;
    // Channel 1..64, setting 1..32, converter 1..4, reading 1..16.
    int number = 0;
    // The relay's state (1 on, 0 off), or the level.
    int value = 0;
    ChangeSource source = ChangeSource::StartUp;
    bool operator==(const HardwareChange&) const = default;
};

// Told after every change the hardware made, whoever asked for it, right
// after the transaction that made it. A listener reads the hardware's
// tables; it never acts on the hardware from here.
class HardwareListener {
public:
    virtual ~HardwareListener() = default;
    virtual void hardwareChanged(const HardwareChange& change) = 0;
};

}  // namespace velmora::hardware
