// kald serve: the supervisor, or (with --station) one of its stations.

#include <malloc.h>

#include <filesystem>
#include <fstream>

#include "host/journal_place.h"
#include "host/options.h"
#include "host/profiles.h"
#include "host/web_settings.h"
#include "serve/log.h"
#include "serve/station_loop.h"
#include "serve/supervisor.h"

namespace kald::serve {

int ServeCommand(const host::Options& options) {
    // A station is told everything by its supervisor; it reads no file of its own.
    if (!options.station.empty()) return RunStation({options.station, options.controlFd});
    // The web view's pool answers a request now and then on each of its threads, and glibc gives
    // every thread that allocates an arena of its own, whose free room it keeps: one arena per
    // thread grew the supervisor by megabytes it never gave back, for a few hundred kB in use.
    // Two arenas are ample for a server this size; set before any thread starts.
    mallopt(M_ARENA_MAX, 2);
    std::error_code ec;
    const std::string config = std::filesystem::absolute(options.config, ec).string();
    const auto place = options.noJournal ? host::JournalPlace{} : host::JournalPlaceOf(options);
    if (!place.error.empty()) {
        Log("kald", place.error);
        return 2;
    }
    ServeSettings settings;
    settings.config = config;
    settings.names = options.files;
    settings.baseDir = std::filesystem::current_path(ec).string();
    const auto web = host::LoadWebSettings(config);
    if (!web.ok) {
        Log(kServer, "kald.toml refused", web.error);
        return 2;
    }
    settings.http = options.http.empty() ? web.settings.http : options.http;
    // The token goes on in one place only (moved, never copied), and is wiped there once the
    // view holds its digest.
    settings.token = std::move(web.settings.token);
    settings.httpNames = web.settings.httpNames;
    settings.users = web.settings.users;
    if (!settings.token.empty() && web.settings.othersMayRead)
        Log(kServer, "warning", config + " holds the web view's token and others may read it: chmod 600 it");
    settings.mqtt = web.settings.mqtt;
    settings.mqttUser = web.settings.mqttUser;
    settings.notify = web.settings.notify;
    if (!web.settings.mqttPasswordFile.empty()) {
        std::ifstream in(web.settings.mqttPasswordFile);
        if (!std::getline(in, settings.mqttPassword)) {
            Log(kServer, "kald.toml refused", "serve.mqtt-password-file: " + web.settings.mqttPasswordFile + " cannot be read");
            return 2;
        }
    }
    settings.journal = place.where;
    settings.journalSpool = place.spool;
    settings.server = place.server;
    // Without a journal the rows name no server, but the broker's topics and the metrics do.
    if (settings.server.empty()) {
        const auto shop = host::LoadShopSettings(config);
        settings.server = host::ServerName(shop.settings ? shop.settings->server : std::string());
    }
    return Supervise(std::move(settings));
}

}  // namespace kald::serve
