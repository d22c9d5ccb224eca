/*
 * Turns a client's keys into actions on the marker, the relays and the screen shown.
 * Winsock1_DataArrival reads a chunk, passes its keys to actOnKey one by one, then tells the
 * watchers and checks the waiting output. Toggles raise FloodCount_, which an arrow or Timer1
 * clears; too many lead to a warning screen and, after enough warnings, to a kick that
 * Timer2_Timer completes.
 */
#include "console/Console.h"
#include "console/ScreenLayout.h"

#include <algorithm>
#include <tuple>

namespace velmora::console {

namespace {

using namespace layout;

// The third toggle without an arrow or a Timer1 tick between is a flood.
constexpr int16_t kFloodAbove = 2;
constexpr int16_t kWarningsBeforeKick = 5;

}  // namespace

void Console::Winsock1_DataArrival(int32_t /*bytesTotal*/) {
    // Read even when ignored, or it would pile up.
    const std::string chunk = Winsock1_.GetData();
    // Data without a complete key counts as activity too.
    idlePolls_ = 0;
    const std::vector<Key> keys = keys_.read(chunk);
    // Compared once per chunk, so an up followed by a down that ends on the same row tells the
    // watchers nothing.
    const auto before = std::make_tuple(CursorRow_, screen_, KickPending_);
    // Keys beyond the limit are discarded, not kept for the next chunk. KickPending_ is tested
    // each time because a key in this very chunk may set it.
    for (std::size_t i = 0; i < keys.size() && i < kMostKeysPerChunk && !KickPending_; ++i) {
        actOnKey(keys[i]);
    }
    if (std::make_tuple(CursorRow_, screen_, KickPending_) != before) {
        for (ConsoleWatcher* watcher : watchers_) {
            watcher->screenChanged();
        }
    }
    // Output grows only in answer to input, so here is where it is checked.
    if (Winsock1_.bytesWaiting() > kMostBytesWaiting) {
        const std::string why =
            "more than " + std::to_string(kMostBytesWaiting / 1024) + " KB of output waiting; the client does not read";
        dropClient(why, "was dropped: " + why);
    }
}

void Console::actOnKey(Key key) {
    switch (screen_) {
    case Screen::Warning:
        if (key == Key::Esc) {
            returnToBase();
        }
        return;
    case Screen::Standby:
        // Its text names Enter as the way back; ESC works as well.
        if (key == Key::Esc || key == Key::Enter) {
            returnToBase();
        }
        return;
    case Screen::Base:
        switch (key) {
        case Key::Up: moveMarker(-1); return;
        case Key::Down: moveMarker(+1); return;
        case Key::Enter: toggleChannel(); return;
        case Key::Esc: standby(); return;
        case Key::CtrlL: redraw(); return;  // repairs a disturbed terminal
        }
        return;
    }
}

void Console::Timer1_Timer() { FloodCount_ = 0; }

void Console::moveMarker(int16_t step) {
    // The old marker is blanked before CursorRow_ changes, as its row is not known afterwards.
    Telnet_Locate(CursorRow_, kMarkerColumn);
    Winsock1_.SendData("   ");
    // At either end the marker stays where it is, but the key still clears the flood count.
    CursorRow_ = std::clamp(static_cast<int16_t>(CursorRow_ + step), kFirstChannelRow, kLastChannelRow);
    FloodCount_ = 0;
    Telnet_Locate(CursorRow_, kMarkerColumn);
    Winsock1_.SendData("-->");
}

void Console::toggleChannel() {
    auto& relays = hardware_.relays();
    // The ports are read before the state is tested, so the toggle starts from what was just read.
    relays.Port_ReadAll();
    ++FloodCount_;
    // The first channel row is 5, so a marker on row 7 means channel 3.
    const auto channel = static_cast<int16_t>(CursorRow_ - kFirstChannelRow + 1);
    const bool wasOn = relays.ChannelState(channel) == 1;
    if (wasOn) {
        relays.Channel_Off(channel);
    } else {
        relays.Channel_On(channel);
    }
    // The state the bank holds: unchanged when the expander did not answer.
    Telnet_Print(CursorRow_, channelRow(channel, relays.ChannelState(channel) == 1));
    // Comes after the row is printed, since a warning or kick clears the screen. The count is not
    // reset here: back on the base screen, another Enter in the same period floods again.
    if (FloodCount_ > kFloodAbove) {
        flood();
    }
}

void Console::flood() {
    // Five floods bring a warning each and the sixth kicks; the number starts again at 0 with each
    // accepted client.
    if (FloodWarnings_ == kWarningsBeforeKick) {
        kick();
    } else {
        warn();
    }
}

void Console::kick() {
    sendClearScreen();
    Winsock1_.SendData("out! too many floods");
    // Nothing the client sends acts any more; the kick poll drops it.
    screen_ = Screen::Base;
    KickPending_ = true;
}

void Console::warn() {
    screen_ = Screen::Warning;
    sendClearScreen();
    Winsock1_.SendData("***warning***\r\n\r\n");
    Winsock1_.SendData("A flood from your host was detected. Please keep in mind\r\n");
    Winsock1_.SendData("that flooding the system can affect your system in a bad\r\n");
    Winsock1_.SendData("way : relays could get damaged because they contain a   \r\n");
    Winsock1_.SendData("mechanical part\r\n\r\n\r\n");
    Winsock1_.SendData("please press ESCAPE");
    ++FloodWarnings_;
}

void Console::standby() {
    screen_ = Screen::Standby;
    sendClearScreen();
    Winsock1_.SendData("StandBy mode enabled ... press enter to return to the base screen");
}

void Console::returnToBase() {
    redraw();
    screen_ = Screen::Base;
}

void Console::redraw() {
    sendClearScreen();
    Telnet_Show();
}

}  // namespace velmora::console
