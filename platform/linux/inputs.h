// The input devices the helper takes its events from, found in /dev/input and followed as they come
// and go (inotify). Keyboards (devices that have every key of the trigger) and mice (relative
// motion and a left button) are read. To intercept, each is grabbed (EVIOCGRAB: its events then
// reach no one else) once no key on it is down, since a key grabbed while down would never be
// released for the others: a device with a key down is watched until its keys are up. To only
// listen (the recorder), nothing is grabbed.
//
// Devices with other kinds of events (absolute axes: touchpads, tablets, touchscreens; switches)
// are left alone when intercepting: their events could not be passed on through the virtual
// device. Neither are the helper's own virtual devices read, nor another qkscan's.
#pragma once

#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "core/trigger.h"
#include "platform/linux/stream.h"

namespace qk::evdev {

enum class Mode {
    intercept, // grab the devices
    listen,    // read them alongside everyone else
};

// Where the devices' events go: what DeviceStream hands on, with the modifier flags filled in.
class Output {
public:
    virtual void straight(const input_event& raw) = 0;
    virtual void filtered(PlatformEvent& event) = 0;

protected:
    ~Output() = default;
};

class Inputs final : private Consumer {
public:
    Inputs();
    Inputs(const Inputs&) = delete;
    Inputs& operator=(const Inputs&) = delete;
    ~Inputs();

    // Opens the devices there are now and starts following /dev/input. Intercepting, nothing is
    // grabbed until enable(). False if the watch cannot be set up.
    bool start(Mode mode, const KeyTable& keys, Output& output);
    // Grabs the devices (intercepting), each once no key on it is down.
    void enable();
    // Closes every device, which ends the grabs.
    void stop();
    // Hands what the grabbed devices hold unread straight on, as it is: at the end, keys typed
    // before the stop must not be lost with the grab.
    void handOnPending();

    // Readable when serve() has something to do: a device's events, a device come or gone.
    int fd() const { return poller; }
    void serve();

    // Whether a grabbed keyboard has events not read yet. Never blocks.
    bool keyboardPending() const;
    // Control, Option and Command, as the keys of the devices read are now.
    EventFlags flags() const;
    // Sets the LEDs of the grabbed keyboards.
    void setLeds(const std::bitset<LED_CNT>& leds);

private:
    struct Device;

    void straight(const input_event& raw) override;
    void filtered(PlatformEvent& event) override;
    void lost() override;

    void watchDirectory();
    void openAll();
    void openNode(const std::string& name);
    void closeNode(const std::string& name);
    void onDirectoryChange();
    void read(Device& device);
    void drain(Device& device);
    void tryGrab(Device& device);
    void remove(Device& device);
    void armRetry();

    Mode mode = Mode::listen;
    KeyTable keys{};
    Output* output = nullptr;
    bool enabled = false;
    int poller = -1;          // epoll over the devices, the directory watch and the retry timer
    int watcher = -1;         // inotify
    int retry = -1;           // timerfd: grabs another program's grab refused
    bool watchingDev = false; // /dev/input is not there yet: /dev is watched for it
    std::vector<std::unique_ptr<Device>> devices;
    Device* current = nullptr; // the device whose events are being taken
    std::bitset<LED_CNT> ledState;
    bool ledsKnown = false; // whether the system has set the virtual device's LEDs yet
};

} // namespace qk::evdev
