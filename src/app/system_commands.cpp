#include "app/system_commands.h"

#include "platform/system_info.h"

namespace chimewell {

void register_system_commands(CommandRouter& router)
{
    router.set_body("system_info", [](CommandCall const&) -> Result<Json> {
        auto info = read_system_info();
        Json answer = Json::object();
        answer["platform"] = info.platform;
        answer["osName"] = info.os_name;
        answer["osVersion"] = info.os_version;
        return answer;
    });
}

}
