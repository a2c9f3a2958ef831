/*
 * Takes the web view's address, token and host names from the [serve] table of a TOML text.
 * Parsing stops at the first fault and reports it in one line that names the file and, where
 * known, the line. Loading from disk goes through the same parser, then looks at the file's mode.
 */
#include "host/web_settings.h"

#include <sys/stat.h>

#include <toml++/toml.h>

#include <fstream>
#include <sstream>

namespace kald::host {

namespace {

std::string Where(const std::string& file, const toml::source_region& where) {
    return where.begin.line ? file + ":" + std::to_string(where.begin.line) : file;
}

}  // namespace

WebSettingsResult ParseWebSettings(const std::string& text, const std::string& file) {
    WebSettingsResult result;
    toml::table root;
    try {
        root = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        const auto line = e.source().begin.line;
        result.error = file + (line ? ":" + std::to_string(line) : std::string()) + ": not TOML: " + std::string(e.description());
        return result;
    }
    const toml::node* serve = root.get("serve");
    if (!serve) {
        result.ok = true;
        return result;
    }
    const auto* table = serve->as_table();
    if (!table) {
        result.error = Where(file, serve->source()) + ": serve: not a table ([serve])";
        return result;
    }
    for (const auto& [key, target] : {std::pair{"http", &result.settings.http}, std::pair{"token", &result.settings.token}}) {
        const toml::node* node = table->get(key);
        if (!node) continue;
        const auto value = node->value<std::string>();
        if (!node->is_string() || !value) {
            result.error = Where(file, node->source()) + ": serve." + key + ": not a text in quotes";
            return result;
        }
        *target = *value;
    }
    // names doubles as the fault flag: it is null for a value that is no array, and becomes null
    // at the first entry that is not a non-empty string, which also ends the loop. An empty array
    // passes.
    if (const toml::node* node = table->get("http-names")) {
        const auto* names = node->as_array();
        for (std::size_t i = 0; names && i < names->size(); ++i) {
            const auto name = names->get(i)->value<std::string>();
            if (!names->get(i)->is_string() || !name || name->empty()) names = nullptr;
            else result.settings.httpNames.push_back(*name);
        }
        if (!names) {
            result.error = Where(file, node->source()) + ": serve.http-names: not a list of host names in quotes";
            // Names ahead of the bad entry were already added, so they are cleared too.
            result.settings = {};
            return result;
        }
    }
    // The token is never repeated in a message, not even in part.
    if (table->get("token") && result.settings.token.size() < kShortestToken) {
        // 15 bytes are refused and 16 pass; a key that is present but empty is refused, while an
        // absent one is not.
        result.error = Where(file, table->get("token")->source()) + ": serve.token: shorter than " +
                       std::to_string(kShortestToken) + " characters";
        result.settings = {};
        return result;
    }
    result.ok = true;
    return result;
}

// A file that cannot be opened gives ok with default settings, as does one without [serve].
WebSettingsResult LoadWebSettings(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        WebSettingsResult none;
        none.ok = true;
        return none;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto result = ParseWebSettings(text.str(), file.string());
    struct stat st {};
    // Either read bit is enough: mode 0640 sets this, 0600 does not.
    if (result.ok && ::stat(file.c_str(), &st) == 0) result.settings.othersMayRead = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    return result;
}

}  // namespace kald::host
