#pragma once
// The ports: one adapter of each operating-system facility, made once at start-up. Start-up hands
// each subsystem the members it uses; no subsystem makes an adapter of its own.

#include <memory>

namespace chimewell {

class ExecutionStatePort;
class ForegroundMonitorPort;
class ImageDecoder;
class NotificationStateProbe;
class PowerEventSource;
class PowerStatusPort;
class ProgramInstaller;
class SoundPlayer;
class StartupActivation;
class StartupEntry;
class ThemeReader;
class WakeTimerPort;
class WebRuntime;

namespace platform {
class CredentialVault;
class LoopbackNetwork;
}

struct Ports {
    std::shared_ptr<WakeTimerPort> wake_timer;
    std::shared_ptr<PowerStatusPort> power_status;
    std::shared_ptr<PowerEventSource> power_events;
    std::shared_ptr<ExecutionStatePort> execution_state;
    std::shared_ptr<ForegroundMonitorPort> foreground_monitor;
    std::shared_ptr<platform::CredentialVault> credential_vault;
    std::shared_ptr<platform::LoopbackNetwork> loopback_socket;
    std::shared_ptr<ImageDecoder> image_decoder;
    std::shared_ptr<SoundPlayer> sound_player;
    std::shared_ptr<NotificationStateProbe> notification_state;
    std::shared_ptr<StartupEntry> startup_entry;
    std::shared_ptr<StartupActivation> startup_activation;
    std::shared_ptr<ThemeReader> theme;
    std::shared_ptr<WebRuntime> web_runtime;
    std::shared_ptr<ProgramInstaller> installer;
};

// This operating system's adapters, each made by its port's `make_<port>()`.
Ports make_ports();

}
