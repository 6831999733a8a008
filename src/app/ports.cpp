#include "app/ports.h"

#include "platform/credential_vault.h"
#include "platform/execution_state.h"
#include "platform/foreground_monitor.h"
#include "platform/image_decoder.h"
#include "platform/installer.h"
#include "platform/loopback_socket.h"
#include "platform/notification_state.h"
#include "platform/power_events.h"
#include "platform/power_status.h"
#include "platform/sound_player.h"
#include "platform/startup_activation.h"
#include "platform/startup_entry.h"
#include "platform/theme.h"
#include "platform/wake_timer.h"
#include "platform/web_runtime.h"

namespace chimewell {

Ports make_ports()
{
    Ports ports;
    ports.wake_timer = make_wake_timer();
    ports.power_status = make_power_status();
    ports.power_events = make_power_events();
    ports.execution_state = make_execution_state();
    ports.foreground_monitor = make_foreground_monitor();
    ports.credential_vault = make_credential_vault();
    ports.loopback_socket = make_loopback_socket();
    ports.image_decoder = make_image_decoder();
    ports.sound_player = make_sound_player();
    ports.notification_state = make_notification_state();
    ports.startup_entry = make_startup_entry();
    ports.startup_activation = make_startup_activation();
    ports.theme = make_theme();
    ports.web_runtime = make_web_runtime();
    ports.installer = make_installer();
    return ports;
}

}
