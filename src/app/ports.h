#pragma once
// The ports: one adapter of each operating-system facility, made once at start-up. Start-up hands
// each subsystem the members it uses; no subsystem makes an adapter of its own.

#include <memory>

namespace chimewell {

class CredentialVault;
class ExecutionState;
class ForegroundMonitor;
class ImageDecoder;
class Installer;
class LoopbackSocket;
class NotificationState;
class PowerEvents;
class PowerStatus;
class SoundPlayer;
class StartupActivation;
class StartupEntry;
class Theme;
class WakeTimer;
class WebRuntime;

struct Ports {
    std::shared_ptr<WakeTimer> wake_timer;
    std::shared_ptr<PowerStatus> power_status;
    std::shared_ptr<PowerEvents> power_events;
    std::shared_ptr<ExecutionState> execution_state;
    std::shared_ptr<ForegroundMonitor> foreground_monitor;
    std::shared_ptr<CredentialVault> credential_vault;
    std::shared_ptr<LoopbackSocket> loopback_socket;
    std::shared_ptr<ImageDecoder> image_decoder;
    std::shared_ptr<SoundPlayer> sound_player;
    std::shared_ptr<NotificationState> notification_state;
    std::shared_ptr<StartupEntry> startup_entry;
    std::shared_ptr<StartupActivation> startup_activation;
    std::shared_ptr<Theme> theme;
    std::shared_ptr<WebRuntime> web_runtime;
    std::shared_ptr<Installer> installer;
};

// This operating system's adapters, each made by its port's `make_<port>()`.
Ports make_ports();

}
