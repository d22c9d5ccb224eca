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
// analog output set, an analog input read to a new value; or what it
// learned of a chip: that it stopped or started answering.
struct HardwareChange {
    enum class Kind {
        Relay,
        DacSetting,
        AnalogOutput,
        AnalogInput,
        // Whether the chip acknowledged its last transaction; a chip's first
        // transaction always tells.
        ExpanderAnswered,
        DacAnswered,
        ConverterAnswered,
    };
    Kind kind = Kind::Relay;
    // Channel 1..64, setting 1..32, converter 1..4, reading 1..16; for a
    // chip's answer, expander 1..8, DAC 1..4 or converter 1..4.
    int number = 0;
    // The relay's state (1 on, 0 off), the level, or 1 answered, 0 not.
    int value = 0;
    ChangeSource source = ChangeSource::StartUp;
    bool operator==(const HardwareChange&) const = default;

    bool aboutAChip() const {
        return kind == Kind::ExpanderAnswered || kind == Kind::DacAnswered || kind == Kind::ConverterAnswered;
    }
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
