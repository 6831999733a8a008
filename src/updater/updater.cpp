#include "updater/updater.h"

#include "build_settings.h"
#include "lib/log.h"
#include "lib/product.h"
#include "lib/text.h"

namespace chimewell {

bool update_key_present(std::string_view key) { return !trim_whitespace(key).empty(); }

bool update_facility_enabled() { return update_key_present(build_settings::UPDATE_PUBKEY); }

UpdaterSettings builtin_update_settings()
{
    return UpdaterSettings {
        std::string(trim_whitespace(build_settings::UPDATE_ENDPOINT)),
        std::string(trim_whitespace(build_settings::UPDATE_PUBKEY)),
        std::string(PRODUCT_VERSION),
        build_settings::TEST_BUILD,
    };
}

void register_update_facility(App& app, std::shared_ptr<Installer> installer)
{
    if (!update_facility_enabled())
        return;
    app.manage(std::make_shared<UpdateFacility>(builtin_update_settings(), std::move(installer)));
}

Result<Json> update_check(App const& app, std::string_view signing_key)
{
    if (!update_key_present(signing_key))
        return Json { { "status", "unavailable" } };

    auto facility = app.try_state<UpdateFacility>();
    if (!facility)
        return make_error("the update facility is not registered");
    auto updater = TRY(facility->build(UPDATE_REQUEST_TIMEOUT));

    // The network work blocks, so it runs on the blocking pool and this worker waits for it.
    auto found = TRY(app.runtime().block_on([&updater] { return updater.check(); }));
    if (found)
        log::line("⬆️ Update available: " + found->version);

    Json answer;
    if (found)
        answer = Json { { "status", "available" }, { "version", found->version },
            { "notes", found->notes ? Json(*found->notes) : Json(nullptr) } };
    else
        answer = Json { { "status", "upToDate" } };

    // A check that finds nothing clears what an earlier check found.
    if (auto pending = app.try_state<PendingUpdate>())
        pending->replace(std::move(found));
    return answer;
}

Result<Json> update_install(App const& app)
{
    auto pending = app.try_state<PendingUpdate>();
    // Works on a copy: a check finishing meanwhile does not disturb this install.
    auto update = pending ? pending->copy() : std::nullopt;
    if (!update)
        return make_error(std::string(NO_PENDING_UPDATE));

    log::line("⬇️ Installing update " + update->version);
    auto facility = app.try_state<UpdateFacility>();
    if (!facility)
        return make_error("the update facility is not registered");
    auto updater = TRY(facility->build(UPDATE_REQUEST_TIMEOUT));
    TRY(app.runtime().block_on([&] { return updater.download_and_install(*update); }));

    // The page gets no answer on this path: the program ends and starts again as the new version.
    app.shell().restart();
    return Json(nullptr);
}

void register_updater_commands(CommandRouter& router)
{
    router.set_body(
        "update_check", [](CommandCall const& call) { return update_check(call.app, build_settings::UPDATE_PUBKEY); });
    router.set_body("update_install", [](CommandCall const& call) { return update_install(call.app); });
}

}
